/*
 * Implements the record stream declared in pulse_record.h. `open` builds and connects the stream
 * under the server's main-loop lock, registers the three static callbacks with this object's
 * address, and waits a bounded time for the server's verdict; `uncork` waits the same way for the
 * cork reply. On the event thread, `on_read` drains every readable piece and feeds
 * `follow_cadence`, which may resize the fragment through `ask_fragment`, while `on_moved` and
 * `on_state` update `delivering_` and `ready_`. `close_locked` detaches the callbacks before
 * releasing the stream, so none of them reaches the object afterwards.
 */
#include "audio/platform/pulse/pulse_record.h"

#include <time.h>

#include <algorithm>

#include "audio/base/track_format.h"

namespace vorn::platform {

namespace {

constexpr std::uint32_t kRate = vorn::audio::SAMPLE_RATE;
// Length in samples of the static silence buffer in `on_read`; a longer hole is delivered in
// several calls, e.g. 2500 missing samples as 1024, 1024 and 452.
constexpr std::size_t kZeroRun = 1024;
// 50 ms per delivery, and the source asked to keep its latency near that:
// without a request a sink may render seconds ahead and the monitor deliver
// in lumps that late, while asking for much less would push the whole
// output (the user's playback included) to wake up more often.
constexpr std::uint32_t kFragmentBytes = kRate / 20 * sizeof(std::int16_t);

// Pieces that arrive within this of each other came with one wake-up.
constexpr std::int64_t kSameWakeNs = 3'000'000;
// A server that hands over this many pieces at a time, at so many wake-ups
// in a row, wakes rarely: ask for pieces of what comes at once.
constexpr std::size_t kBurstPieces = 3;
constexpr int kBurstsInARow = 3;
// With kRate at 48000 this is 48000 / 4 * 2 = 24000 bytes, five times the 4800-byte (2400-sample)
// default fragment.
constexpr std::uint32_t kLargestFragmentBytes = kRate / 4 * sizeof(std::int16_t);  // 250 ms
// Once the fragment has been enlarged, 30 s pass before `follow_cadence` tries the small fragment
// again.
constexpr std::int64_t kProbeEveryNs = 30'000'000'000;

// Monotonic, so wall-clock adjustments cannot merge or split wake-ups.
std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

Result<std::unique_ptr<PulseRecordStream>> PulseRecordStream::open(PulseServer& server,
                                                                   const std::string& source,
                                                                   const char* stream_name,
                                                                   bool corked,
                                                                   RecordCallbacks callbacks) {
  // The callbacks get `self.get()`, the heap object's address, which stays valid when the
  // unique_ptr is returned and moved.
  std::unique_ptr<PulseRecordStream> self(new PulseRecordStream(server, std::move(callbacks)));
  PulseServer::Lock lock(server);
  pa_context* ctx = server.context_locked();
  // Null until the server link is fully ready, so opening during a reconnect fails at once instead
  // of waiting.
  if (ctx == nullptr) return err(server.error_text_locked());
  const pa_sample_spec format{PA_SAMPLE_S16NE, kRate, vorn::audio::CHANNELS};
  self->stream_ = pa_stream_new(ctx, stream_name, &format, nullptr);
  if (self->stream_ == nullptr) return err(server.error_text_locked());
  pa_stream_set_state_callback(self->stream_, on_state, self.get());
  pa_stream_set_read_callback(self->stream_, on_read, self.get());
  pa_stream_set_moved_callback(self->stream_, on_moved, self.get());

  pa_buffer_attr attr;
  // -1 leaves each of these to the server; only fragsize, the record-side piece size, is
  // requested.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = kFragmentBytes;
  self->fragment_ = kFragmentBytes;
  // PA_STREAM_DONT_MOVE makes the server end the stream when its source goes away instead of
  // moving it; ADJUST_LATENCY makes it size the source's latency from fragsize.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    (corked ? PA_STREAM_START_CORKED : 0));
  if (pa_stream_connect_record(self->stream_, source.c_str(), &attr, flags) < 0) {
    // The text is read before close_locked, which releases the stream it is read through.
    std::string text = self->error_text_locked();
    self->close_locked();
    return err(std::move(text));
  }
  pa_stream* s = self->stream_;
  // The wait returns false only on timeout; a failed stream also settles it, and the state check
  // below tells the two apart.
  const bool settled = server.wait_locked(
      [s] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)) ||
                   pa_stream_get_state(s) == PA_STREAM_READY; },
      PULSE_REPLY_TIMEOUT);
  if (!settled || pa_stream_get_state(s) != PA_STREAM_READY) {
    std::string text = settled ? self->error_text_locked() : "声音服务器没有应答";
    self->close_locked();
    return err(std::move(text));
  }
  // Set only now, so a failure during open is returned here and never also reported through
  // `on_failed`.
  self->ready_ = true;
  return self;
}

Status PulseRecordStream::uncork() {
  PulseServer::Lock lock(server_);
  if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY)
    return err(stream_ ? error_text_locked() : "声音服务器未连接");
  // Lives on this stack frame; the cork callback writes to it on the event thread.
  struct Reply {
    PulseServer* server;
    bool done = false;
    bool ok = false;
  } reply{&server_};
  pa_operation* op = pa_stream_cork(
      stream_, 0,
      [](pa_stream*, int success, void* r) {
        auto* reply = static_cast<Reply*>(r);
        reply->done = true;
        reply->ok = success != 0;
        reply->server->signal_locked();
      },
      &reply);
  if (op == nullptr) return err(error_text_locked());
  pa_stream* s = stream_;
  server_.wait_locked([&] { return reply.done || !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); },
                      PULSE_REPLY_TIMEOUT);
  // Cancelling ensures the callback can no longer write to `reply` once this function returns.
  if (!reply.done) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!reply.done) return err(PA_STREAM_IS_GOOD(pa_stream_get_state(s)) ? "声音服务器没有应答"
                                                                         : error_text_locked());
  if (!reply.ok) return err(error_text_locked());
  return Status::Ok();
}

PulseRecordStream::~PulseRecordStream() {
  if (stream_ == nullptr) return;
  PulseServer::Lock lock(server_);
  close_locked();
}

void PulseRecordStream::close_locked() {
  if (stream_ == nullptr) return;
  // Callbacks are detached first so nothing arriving during disconnect reaches this object.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

std::string PulseRecordStream::error_text_locked() const {
  return pa_strerror(pa_context_errno(pa_stream_get_context(stream_)));
}

void PulseRecordStream::on_state(pa_stream* s, void* self) {
  auto* rec = static_cast<PulseRecordStream*>(self);
  rec->server_.signal_locked();  // wakes `open` and `uncork`
  // Reports only a failure after a successful open, and only once.
  if (rec->ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && rec->callbacks_.on_failed) {
    rec->ready_ = false;  // reported once
    rec->callbacks_.on_failed(rec->error_text_locked());
  }
}

void PulseRecordStream::on_read(pa_stream* s, std::size_t readable, void* self) {
  static const std::int16_t kSilence[kZeroRun] = {};
  auto* rec = static_cast<PulseRecordStream*>(self);
  rec->follow_cadence(readable);
  const void* data = nullptr;
  std::size_t bytes = 0;
  // Each piece is dropped even when not delivered, so a refused source still advances the buffer.
  while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
    if (rec->delivering_ && rec->callbacks_.on_samples) {
      std::size_t count = bytes / sizeof(std::int16_t);
      if (data != nullptr) {
        rec->callbacks_.on_samples(static_cast<const std::int16_t*>(data), count);
      } else {
        // A hole in the server's buffer: the time passed in silence.
        while (count > 0) {
          const std::size_t n = std::min(count, kZeroRun);
          rec->callbacks_.on_samples(kSilence, n);
          count -= n;
        }
      }
    }
    pa_stream_drop(s);
  }
}

void PulseRecordStream::follow_cadence(std::size_t bytes) {
  const std::int64_t now = now_ns();
  // A piece within 3 ms of the previous one joins the current wake-up; the time kept is the latest
  // piece's, so a chain of close pieces forms one wake-up.
  if (now - burst_end_ns_ < kSameWakeNs) {
    burst_bytes_ += bytes;
    burst_end_ns_ = now;
    return;
  }
  // A new wake-up: judge the one before.
  const bool burst = burst_bytes_ >= kBurstPieces * static_cast<std::size_t>(fragment_);
  bursts_in_a_row_ = burst ? bursts_in_a_row_ + 1 : 0;
  // After three bursts in a row the fragment grows to what one wake-up brought, capped at 24000
  // bytes and rounded down to whole samples: 19200 in the example above.
  if (bursts_in_a_row_ >= kBurstsInARow && fragment_ < kLargestFragmentBytes) {
    const auto whole = static_cast<std::uint32_t>(
        std::min<std::size_t>(burst_bytes_, kLargestFragmentBytes) / sizeof(std::int16_t) *
        sizeof(std::int16_t));
    ask_fragment(whole);
    probe_at_ns_ = now + kProbeEveryNs;
  } else if (fragment_ > kFragmentBytes && now >= probe_at_ns_) {
    ask_fragment(kFragmentBytes);  // has the server become quicker?
  }
  burst_bytes_ = bytes;
  burst_end_ns_ = now;
}

void PulseRecordStream::ask_fragment(std::uint32_t bytes) {
  if (bytes == fragment_ || stream_ == nullptr) return;
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = bytes;
  // The request is not waited for; `fragment_` is updated at once and the operation released.
  if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr))
    pa_operation_unref(op);
  fragment_ = bytes;
  // A new fragment size starts the burst count afresh.
  bursts_in_a_row_ = 0;
}

void PulseRecordStream::on_moved(pa_stream* s, void* self) {
  auto* rec = static_cast<PulseRecordStream*>(self);
  const char* source = pa_stream_get_device_name(s);
  // Without an `on_moved` callback or a device name, a moved stream stops delivering.
  rec->delivering_ = rec->callbacks_.on_moved && source != nullptr && rec->callbacks_.on_moved(source);
}

}  // namespace vorn::platform
