/*
 * Turns request lines into Request values and events into JSON lines. parse_request reads the
 * tagged object with "op" as its tag, then takes either the positional list form through
 * from_elements or the object form through read_string_fields: id and path for recognize, id alone
 * otherwise. serialize_event writes the keys of whichever variant the event holds in a fixed
 * order. error_event repairs invalid UTF-8 before the event exists, and emit_event writes one
 * serialised event as one line.
 */
#include "ocr/service/protocol.h"

#include <array>

#include "common/json_writer.h"
#include "common/line_writer.h"
#include "common/tagged.h"
#include "common/utf8.h"
#include "ocr/engine/engine.h"

namespace vorn::ocr {

namespace {

// A name's position in both arrays is its Request::Op value: read_tagged's variant index is cast
// straight to Op, and kVariants names the variant in length faults.
constexpr std::array<std::string_view, 4> kOps = {"recognize", "unload", "ping", "shutdown"};
constexpr std::array<std::string_view, 4> kVariants = {"Recognize", "Unload", "Ping", "Shutdown"};

// The list form [op, id, path]: fields by position, exact counts.
Result<Request> from_elements(Request req, const std::vector<json::Value>& elements) {
  // Recognize wants id and path, every other op id alone; for Recognize with one element the fault
  // names "struct variant Request::Recognize with 2 elements".
  const std::size_t want = req.op == Request::Op::Recognize ? 2 : 1;
  const std::string plural = want == 1 ? " element" : " elements";
  if (elements.size() < want) {
    return err(json::invalid_length(
        elements.size(), "struct variant Request::" + std::string(kVariants[static_cast<int>(req.op)]) +
                             " with " + std::to_string(want) + plural));
  }
  // Types are checked before the too-long case, so a list with a non-string first element and one
  // extra element gets the type fault.
  for (std::size_t k = 0; k < want; ++k) {
    if (elements[k].type != json::Value::Type::String) {
      return err(json::invalid_type(elements[k], json::NullName::Null, "a string"));
    }
  }
  if (elements.size() > want) {
    return err(json::invalid_length(elements.size(), std::to_string(want) + plural + " in sequence"));
  }
  req.id = elements[0].str;
  if (want == 2) req.path = elements[1].str;
  return req;
}

}  // namespace

Result<Request> parse_request(std::string_view line) {
  const json::TaggedFormat format{"op", "internally tagged enum Request", kOps, json::NullName::Null};
  auto tagged = json::read_tagged(line, format);
  if (!tagged.ok()) return std::move(tagged).take_error();
  Request req;
  req.op = static_cast<Request::Op>(tagged->variant);
  if (tagged->array_form) return from_elements(std::move(req), tagged->elements);

  static constexpr std::array<json::StringField, 2> kRecognize = {json::StringField{"id"},
                                                                  json::StringField{"path"}};
  static constexpr std::array<json::StringField, 1> kIdOnly = {json::StringField{"id"}};
  // Values come back in table order, so index 0 is always id and index 1 is path.
  std::span<const json::StringField> fields = kIdOnly;
  if (req.op == Request::Op::Recognize) fields = kRecognize;
  auto values = json::read_string_fields(tagged->members, fields, json::NullName::Null);
  if (!values.ok()) return std::move(values).take_error();
  req.id = std::move(*(*values)[0]);
  if (req.op == Request::Op::Recognize) req.path = std::move(*(*values)[1]);
  return req;
}

std::string serialize_event(const ServiceEvent& event) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  w.begin_object();
  // Exactly one branch runs, by the variant the event holds.
  if (auto* ready = std::get_if<ServiceEvent::Ready>(&event.kind)) {
    w.key("event").string("ready");
    w.key("version").u64(ready->version);
    w.key("recVocab").u64(ready->rec_vocab);
    w.key("korean").boolean(ready->korean);
  } else if (auto* res = std::get_if<ServiceEvent::Result>(&event.kind)) {
    w.key("event").string("result");
    w.key("id").string(res->id);
    w.key("blocks").begin_array();
    for (const Block& b : res->blocks) {
      w.begin_object().key("text").string(b.text).key("bbox").begin_array();
      for (float f : b.bbox) w.f32(f);
      w.end_array().key("confidence").f32(b.confidence).end_object();
    }
    w.end_array();
    w.key("detN").u64(res->det_n);
    w.key("inkRatio").f32(res->ink_ratio);
    // The verdict is derived from the reason; cloudReason appears only when a reason is set.
    w.key("verdict").string(verdict_text(verdict_of(res->reason)));
    if (res->reason) w.key("cloudReason").string(cloud_reason_text(*res->reason));
    w.key("width").u64(res->width);
    w.key("height").u64(res->height);
  } else if (auto* pong = std::get_if<ServiceEvent::Pong>(&event.kind)) {
    w.key("event").string("pong");
    w.key("id").string(pong->id);
  } else if (auto* error = std::get_if<ServiceEvent::Error>(&event.kind)) {
    w.key("event").string("error");
    // The id key is left out entirely when absent, rather than written as null.
    if (error->id) w.key("id").string(*error->id);
    w.key("code").string(error->code);
    w.key("message").string(error->message);
  }
  w.end_object();
  return out;
}

ServiceEvent result_event(std::string id, Recognition&& recognition) {
  // Only the blocks are moved out of recognition; the other fields are small values copied over.
  return ServiceEvent{ServiceEvent::Result{std::move(id), std::move(recognition.blocks), recognition.det_n,
                                           recognition.ink_ratio, recognition.reason, recognition.width,
                                           recognition.height}};
}

ServiceEvent error_event(std::string_view code, std::string message, std::optional<std::string> id) {
  // Last guard for texts from outside (runtime and system messages): every
  // event line is valid UTF-8.
  if (!is_valid_utf8(message)) message = utf8_lossy(message);
  return ServiceEvent{ServiceEvent::Error{std::move(id), std::string(code), std::move(message)}};
}

void emit_event(std::FILE* out, const ServiceEvent& event) {
  write_line(out, serialize_event(event));
}

}  // namespace vorn::ocr
