#include "ocr/service/service_main.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "common/line_loop.h"
#include "common/line_reader.h"
#include "common/text.h"
#include "common/utf8.h"
#include "ocr/engine/engine.h"
#include "ocr/engine/exception_text.h"
#include "ocr/engine/model_dir.h"
#include "ocr/messages.h"
#include "ocr/runtime/model.h"
#include "ocr/service/protocol.h"

namespace vorn::ocr {

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One request, answered before the next line is read. False when the loop
// should end.
bool serve(Engine& engine, Request&& req) {
  switch (req.op) {
    case Request::Op::Recognize: {
      // Whatever fails inside one request (memory above all) ends only that
      // request; the message is built after the request's memory is freed.
      std::string failure;
      try {
        auto recognition = engine.recognize(req.path);
        if (recognition.ok()) {
          emit_event(stdout, result_event(req.id, std::move(*recognition)));
          return true;
        }
        failure = recognition.error();
      } catch (...) {
        failure = current_exception_text();
      }
      emit_event(stdout, error_event(codes::RECOGNIZE_FAILED, std::move(failure), std::move(req.id)));
      return true;
    }
    case Request::Op::Unload:
      engine.unload();
      emit_event(stdout, ServiceEvent{ServiceEvent::Pong{std::move(req.id)}});
      return true;
    case Request::Op::Ping:
      emit_event(stdout, ServiceEvent{ServiceEvent::Pong{std::move(req.id)}});
      return true;
    case Request::Op::Shutdown:
      emit_event(stdout, ServiceEvent{ServiceEvent::Pong{std::move(req.id)}});
      return false;
  }
  return true;
}

}  // namespace

Result<std::string> models_dir_from_args(const std::vector<std::string>& args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] != "--models") continue;
    if (k + 1 == args.size()) return err(msg::MODELS_ARG_WITHOUT_DIR);
    const std::string& dir = args[k + 1];
    if (!is_directory(dir)) return err(fill(msg::MODELS_DIR_MISSING, utf8_lossy(dir)));
    return dir;
  }
  return err(msg::MODELS_ARG_MISSING);
}

int service_main(const std::vector<std::string>& args) {
  auto dir = models_dir_from_args(args);
  if (!dir.ok()) {
    emit_event(stdout, error_event(codes::BAD_ARGS, dir.error()));
    return EXIT_BAD_ARGS;
  }
  auto engine = load_engine(*dir);
  if (!engine.ok()) {
    emit_event(stdout, error_event(codes::MODELS_UNAVAILABLE, engine.error()));
    return EXIT_MODELS_UNAVAILABLE;
  }
  emit_event(stdout, ServiceEvent{ServiceEvent::Ready{1, engine->rec.vocab.classes(), engine->korean.has_value()}});
  // Loading and the warm-ups leave a grown arena and freed heap behind that
  // no request needs; the service waits in `ready` most of its life, so hand
  // them back, once the host already knows it is ready.
  release_plan_memory();

  LineReader input(STDIN_FILENO);
  const auto answer = [&](std::string_view line) {
    auto req = parse_request(line);
    if (!req.ok()) {
      emit_event(stdout, error_event(codes::BAD_REQUEST, req.error()));
      return LineAction::Continue;
    }
    return serve(*engine, std::move(*req)) ? LineAction::Continue : LineAction::Stop;
  };
  const auto refuse = [](const std::string& message) {
    emit_event(stdout, error_event(codes::BAD_REQUEST, message));
  };
  run_line_loop(input, {.on_line = answer, .on_too_long = refuse});
  return EXIT_OK;
}

}  // namespace vorn::ocr
