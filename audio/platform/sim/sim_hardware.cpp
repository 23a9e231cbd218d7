/*
 * Simulates the platform's audio hardware for tests: devices, process taps, aggregate devices, I/O
 * procs, input streams, property listeners, injected faults and a call log, all held in one State
 * behind a single mutex. Tests shape the machine (devices, defaults, faults, stalls, clock mode),
 * the hardware-layer functions are served by it, and render drives playback by filling one period
 * of each started proc and running its block on the proc's dispatch queue, then rendering inputs.
 * Listener notifications run asynchronously on a notification queue, and flush_notifications waits
 * for them. Work on State happens under the mutex, while waiting on dispatch queues happens after
 * releasing it, because queued blocks take the mutex themselves.
 */
#include "audio/platform/sim/sim_hardware.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "audio/platform/sim/sim_state.h"

namespace vorn::platform {

namespace {

using Lock = std::unique_lock<std::mutex>;

SimDeviceTraits product_output() {
  SimDeviceTraits traits;
  traits.name = "VORN 模拟输出";
  traits.uid = "VORN-SIM-OUTPUT";
  traits.output_channels = 2;
  return traits;
}

SimDeviceTraits product_microphone() {
  SimDeviceTraits traits;
  traits.name = "VORN 模拟麦克风";
  traits.uid = "VORN-SIM-MIC";
  traits.input_channels = 1;
  traits.input_format = SampleFormat::F32;
  traits.input_ranges = {InputRange{1, 44100, 48000, SampleFormat::F32}};
  return traits;
}

}  // namespace

// --- State helpers ------------------------------------------------------------

std::optional<OSStatus> SimHardware::State::take_fault(SimCall call,
                                                       AudioObjectPropertySelector selector) {
  // The first fault matching call and selector wins. A positive count is used up one call at a
  // time and the fault is erased at zero; a count of 0 or less never runs out, so it hides any
  // later fault for the same call.
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->call != call || it->selector != selector) continue;
    const OSStatus status = it->status;
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    return status;
  }
  return std::nullopt;
}

void SimHardware::State::fire(AudioObjectID object, AudioObjectPropertySelector selector) {
  for (const SimListener& l : listeners) {
    if (l.object != object || l.address.mSelector != selector) continue;
    // The listener is copied into the task, so it still runs if listeners change before the queue
    // gets to it. Calling later, rather than now while the mutex is held, lets a listener read
    // properties back.
    dispatch_async(notifier, [l] { l.proc(l.object, 1, &l.address, l.client); });
  }
}

bool SimHardware::State::exists(AudioObjectID object) const {
  // The system object always exists, in addition to every device, tap and aggregate.
  return object == kAudioObjectSystemObject || devices.count(object) || taps.count(object) ||
         aggregates.count(object);
}

// --- Set-up -------------------------------------------------------------------

SimHardware::SimHardware() : s_(std::make_unique<State>()) {
  // A null attribute makes the notifier a serial queue, so notifications arrive in the order they
  // were fired.
  s_->notifier = dispatch_queue_create("vorn.sim.notifications", nullptr);
  reset();
}

SimHardware::~SimHardware() = default;

SimHardware& sim_hardware() {
  // Never deleted, so the detached clock thread and queued blocks that capture this machine stay
  // valid until the process exits.
  static SimHardware* machine = new SimHardware();  // outlives every user
  return *machine;
}

void SimHardware::reset() {
  // Procs are marked stopped under the lock, and their queues are drained only after it is
  // released, so a block already queued returns early instead of playing.
  std::vector<std::shared_ptr<SimIoProc>> procs;
  std::vector<std::shared_ptr<SimInputStream>> streams;
  {
    Lock lock(s_->mu);
    for (auto& [id, proc] : s_->procs) {
      proc->started = false;
      procs.push_back(proc);
    }
    for (auto& [id, stream] : s_->streams) streams.push_back(stream);
    s_->procs.clear();
    s_->streams.clear();
    s_->taps.clear();
    s_->aggregates.clear();
    s_->devices.clear();
    s_->faults.clear();
    s_->tap_format.reset();
    s_->permission = true;
    s_->run_loop = nullptr;
    // Listeners on the system object survive a reset; those on any other object are dropped with
    // it.
    std::erase_if(s_->listeners,
                  [](const SimListener& l) { return l.object != kAudioObjectSystemObject; });
  }
  // An empty synchronous block returns only after what was queued ahead of it on a serial queue,
  // so no old block runs after reset.
  for (auto& proc : procs) dispatch_sync(proc->queue, [] {});
  for (auto& stream : streams) close_stream_record(*stream);
  // next_id is not reset, so the fresh devices get new ids; tests should read them through
  // default_output() and default_input().
  const AudioObjectID out = add_device(product_output());
  const AudioObjectID mic = add_device(product_microphone());
  Lock lock(s_->mu);
  s_->default_output = out;
  s_->default_input = mic;
}

AudioObjectID SimHardware::add_device(SimDeviceTraits traits) {
  Lock lock(s_->mu);
  const AudioObjectID id = s_->next_id++;
  // An empty UID becomes "VORN-SIM-" plus the id, for example "VORN-SIM-7", so aggregates can
  // still name the device as their main device.
  if (traits.uid.empty()) traits.uid = "VORN-SIM-" + std::to_string(id);
  s_->devices[id] = SimDevice{std::move(traits), {}, false};
  return id;
}

void SimHardware::remove_device(AudioObjectID device) {
  {
    Lock lock(s_->mu);
    // Removing an unknown device is a no-op: no notification and no stream error.
    if (!s_->devices.erase(device)) return;
    // A removed default becomes 0, which the input layer reads as no default device, and the
    // system listeners hear of the change.
    if (s_->default_output == device) {
      s_->default_output = 0;
      s_->fire(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    }
    if (s_->default_input == device) {
      s_->default_input = 0;
      s_->fire(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
    }
    std::erase_if(s_->listeners, [&](const SimListener& l) { return l.object == device; });
  }
  // The stream error is raised only after the lock is released.
  raise_stream_error(device, StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt});
}

void SimHardware::set_default_output(AudioObjectID device) {
  Lock lock(s_->mu);
  // The device is not checked, and the event fires even when the value does not change; 0 is
  // allowed.
  s_->default_output = device;
  s_->fire(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
}

void SimHardware::set_default_input(AudioObjectID device) {
  Lock lock(s_->mu);
  s_->default_input = device;
  s_->fire(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
}

void SimHardware::set_nominal_rate(AudioObjectID device, double rate) {
  Lock lock(s_->mu);
  auto it = s_->devices.find(device);
  if (it == s_->devices.end()) return;
  // Unknown devices are ignored silently, while known ones fire even when the rate does not
  // change.
  it->second.traits.nominal_rate = rate;
  s_->fire(device, kAudioDevicePropertyNominalSampleRate);
}

void SimHardware::set_signal(AudioObjectID device, float value) {
  Lock lock(s_->mu);
  // The signal is the constant value io_job writes into every sample played through this device.
  if (auto it = s_->devices.find(device); it != s_->devices.end()) it->second.traits.signal = value;
}

void SimHardware::set_permission(bool granted) {
  Lock lock(s_->mu);
  s_->permission = granted;
}

// --- Faults -------------------------------------------------------------------

void SimHardware::fail(SimCall call, OSStatus status, AudioObjectPropertySelector selector,
                       int times) {
  Lock lock(s_->mu);
  // Appended, so faults for the same call are taken in the order they were added.
  s_->faults.push_back(SimFault{call, status, selector, times});
}

void SimHardware::set_tap_format(std::optional<AudioStreamBasicDescription> format) {
  Lock lock(s_->mu);
  // nullopt brings back the default format create_tap derives.
  s_->tap_format = format;
}

void SimHardware::set_stalled(AudioObjectID device, bool stalled) {
  Lock lock(s_->mu);
  // While stalled, a proc whose main device this is gets no periods, although it stays started.
  if (auto it = s_->devices.find(device); it != s_->devices.end()) it->second.stalled = stalled;
}

// --- Clock --------------------------------------------------------------------

void SimHardware::set_manual_clock(bool manual) {
  Lock lock(s_->mu);
  // Going manual does not stop the clock thread; it keeps ticking but skips rendering, and tests
  // call render themselves.
  s_->manual_clock = manual;
}

// Starts the clock thread the first time something plays in automatic mode.
void SimHardware::ensure_clock_thread() {
  State& s = *s_;
  // Called with the mutex held, from start_device, which guards the flag; once started the thread
  // runs for the life of the process.
  if (s.manual_clock || s.clock_thread_started) return;
  s.clock_thread_started = true;
  std::thread([this, &s] {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      // Deadlines advance from the previous deadline rather than from now, so a late wake-up does
      // not shift every later period.
      next += kPeriod;
      std::this_thread::sleep_until(next);
      bool manual;
      {
        Lock lock(s.mu);
        manual = s.manual_clock;
      }
      // render is called without the mutex, which it takes itself.
      if (!manual) render(kPeriod);
    }
  }).detach();
}

// One period of `proc`, or none when it plays nothing now (stopped, its
// aggregate or tap gone, its main device stalled). Needs State::mu held.
std::optional<SimIoJob> SimHardware::io_job(const std::shared_ptr<SimIoProc>& proc,
                                            std::chrono::milliseconds period) {
  if (!proc->started) return std::nullopt;
  auto agg = s_->aggregates.find(proc->device);
  if (agg == s_->aggregates.end()) return std::nullopt;
  auto tap = s_->taps.find(agg->second.tap);
  auto dev = s_->devices.find(agg->second.main_device);
  if (tap == s_->taps.end() || dev == s_->devices.end() || dev->second.stalled) return std::nullopt;
  const auto& fmt = tap->second.format;
  // Frames are rounded from rate times period: 48000 Hz over 10 ms gives 480 frames, which is 960
  // samples for two channels, all set to the device's signal.
  const auto frames = static_cast<std::size_t>(
      std::llround(fmt.mSampleRate * static_cast<double>(period.count()) / 1000.0));
  // The samples sit in a shared_ptr, so the copy of the job captured by the queued block keeps
  // them alive after render moves on.
  return SimIoJob{proc,
                  std::make_shared<std::vector<float>>(frames * fmt.mChannelsPerFrame,
                                                       dev->second.traits.signal),
                  fmt.mChannelsPerFrame};
}

// Queues the job's block call on its proc's dispatch queue.
void SimHardware::queue_io(const SimIoJob& job) {
  // The block is queued with its own copy of the job so it can outlive the caller.
  dispatch_async(job.proc->queue, [this, job] {
    {
      Lock lock(s_->mu);
      // started is checked again when the block runs: halt_io_proc clears it and then drains the
      // queue, so no block plays after a stop returns.
      if (!job.proc->started) return;
    }
    AudioBufferList list;
    // One interleaved buffer, whose byte size is samples times four: 960 floats give 3840 bytes.
    list.mNumberBuffers = 1;
    list.mBuffers[0] = AudioBuffer{job.channels,
                                   static_cast<std::uint32_t>(job.samples->size() * sizeof(float)),
                                   job.samples->data()};
    // The block runs without the mutex, so it may call back into the machine.
    job.proc->block(&list, nullptr);
  });
}

void SimHardware::render(std::chrono::milliseconds period) {
  std::vector<SimIoJob> jobs;
  {
    Lock lock(s_->mu);
    // Jobs are built under the lock and queued after releasing it.
    for (auto& [id, proc] : s_->procs)
      if (auto job = io_job(proc, period)) jobs.push_back(std::move(*job));
  }
  std::set<dispatch_queue_t> queues;
  for (SimIoJob& job : jobs) {
    queues.insert(job.proc->queue);
    queue_io(job);
  }
  // Each distinct queue is waited on once, so render returns after every block it queued has run,
  // given serial queues.
  for (dispatch_queue_t q : queues) dispatch_sync(q, [] {});
  render_inputs(period);
}

// Hands a caller-owned buffer to every started proc; `input` stays valid because each delivery is
// synchronous.
void SimHardware::deliver_io(const AudioBufferList* input) {
  std::vector<std::shared_ptr<SimIoProc>> procs;
  {
    Lock lock(s_->mu);
    for (auto& [id, proc] : s_->procs)
      if (proc->started) procs.push_back(proc);
  }
  for (auto& proc : procs) {
    dispatch_sync(proc->queue, [this, proc, input] {
      {
        Lock lock(s_->mu);
        if (!proc->started) return;
      }
      proc->block(input, nullptr);
    });
  }
}

// Returns once every notification fired so far has been delivered.
void SimHardware::flush_notifications() { dispatch_sync(s_->notifier, [] {}); }

// --- Inspection ---------------------------------------------------------------

AudioObjectID SimHardware::default_output() {
  Lock lock(s_->mu);
  return s_->default_output;
}

AudioObjectID SimHardware::default_input() {
  Lock lock(s_->mu);
  return s_->default_input;
}

std::vector<SimTap> SimHardware::taps() {
  Lock lock(s_->mu);
  std::vector<SimTap> out;
  for (auto& [id, tap] : s_->taps) out.push_back(tap);
  return out;
}

std::vector<SimAggregate> SimHardware::aggregates() {
  Lock lock(s_->mu);
  std::vector<SimAggregate> out;
  for (auto& [id, agg] : s_->aggregates) out.push_back(SimAggregate{id, agg.description});
  return out;
}

std::size_t SimHardware::io_procs() {
  Lock lock(s_->mu);
  return s_->procs.size();
}

std::size_t SimHardware::started_io_procs() {
  Lock lock(s_->mu);
  return static_cast<std::size_t>(std::count_if(
      s_->procs.begin(), s_->procs.end(), [](auto& p) { return p.second->started; }));
}

std::size_t SimHardware::listeners(AudioObjectID object, AudioObjectPropertySelector selector) {
  Lock lock(s_->mu);
  return static_cast<std::size_t>(
      std::count_if(s_->listeners.begin(), s_->listeners.end(), [&](const SimListener& l) {
        return l.object == object && l.address.mSelector == selector;
      }));
}

std::vector<std::string> SimHardware::call_log() {
  Lock lock(s_->mu);
  return s_->call_log;
}

void SimHardware::clear_call_log() {
  Lock lock(s_->mu);
  s_->call_log.clear();
}

// Takes the mutex, so it must not be called while the mutex is held.
void SimHardware::log_call(std::string entry) {
  Lock lock(s_->mu);
  s_->call_log.push_back(std::move(entry));
}

bool SimHardware::permission() {
  Lock lock(s_->mu);
  return s_->permission;
}

// --- Taps, aggregate devices, I/O procs ----------------------------------------

OSStatus SimHardware::create_tap(const CATapDescription& description, AudioObjectID* out_tap) {
  Lock lock(s_->mu);
  // A null out-pointer is refused before any fault is consumed.
  if (out_tap == nullptr) return kAudioHardwareIllegalOperationError;
  if (auto fault = s_->take_fault(SimCall::CreateProcessTap); fault && *fault != 0) return *fault;
  // Float stereo at 48 kHz by default. The rate follows the default output's nominal rate when
  // that device exists, and a format set by set_tap_format overrides both.
  AudioStreamBasicDescription format{48000.0, kAudioFormatLinearPCM,
                                     kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 2, 32};
  if (auto out = s_->devices.find(s_->default_output); out != s_->devices.end())
    format.mSampleRate = out->second.traits.nominal_rate;
  if (s_->tap_format) format = *s_->tap_format;
  const AudioObjectID id = s_->next_id++;
  // Like the platform, a tap is known by its description's UUID.
  s_->taps[id] = SimTap{id, description,
                        description.uuid.empty() ? cf::new_uuid_string() : description.uuid, format};
  *out_tap = id;
  return kAudioHardwareNoError;
}

OSStatus SimHardware::destroy_tap(AudioObjectID tap) {
  Lock lock(s_->mu);
  return s_->taps.erase(tap) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus SimHardware::create_aggregate(const cf::Dictionary& description,
                                       AudioObjectID* out_device) {
  Lock lock(s_->mu);
  if (out_device == nullptr) return kAudioHardwareIllegalOperationError;
  if (auto fault = s_->take_fault(SimCall::CreateAggregateDevice); fault && *fault != 0)
    return *fault;
  // The device must name a fresh UID, an existing main device and one tap.
  auto text = [&](const char* key) -> const std::string* {
    const cf::Value* v = cf::find(description, key);
    return v ? v->as_string() : nullptr;
  };
  const std::string* uid = text("uid");
  const std::string* main_uid = text("master");
  const cf::Value* taps = cf::find(description, "taps");
  if (uid == nullptr || uid->empty() || main_uid == nullptr || taps == nullptr ||
      taps->as_array() == nullptr || taps->as_array()->size() != 1)
    return kAudioHardwareIllegalOperationError;
  const cf::Dictionary* tap_entry = taps->as_array()->front().as_dictionary();
  const cf::Value* tap_uid = tap_entry ? cf::find(*tap_entry, "uid") : nullptr;
  if (tap_uid == nullptr || tap_uid->as_string() == nullptr)
    return kAudioHardwareIllegalOperationError;
  // A UID already used by an aggregate is refused, even if the rest of the description differs.
  for (auto& [id, agg] : s_->aggregates)
    if (agg.uid == *uid) return kAudioHardwareIllegalOperationError;
  SimAggregateDevice agg{description, *uid, 0, 0};
  // The tap is found by UID and the main device by its traits' UID; if several match, the last one
  // in map order is used.
  for (auto& [id, tap] : s_->taps)
    if (tap.uid == *tap_uid->as_string()) agg.tap = id;
  for (auto& [id, dev] : s_->devices)
    if (dev.traits.uid == *main_uid) agg.main_device = id;
  // 0 marks no match, so a tap or main device that does not exist yet makes creation fail.
  if (agg.tap == 0 || agg.main_device == 0) return kAudioHardwareIllegalOperationError;
  const AudioObjectID id = s_->next_id++;
  s_->aggregates[id] = std::move(agg);
  *out_device = id;
  return kAudioHardwareNoError;
}

OSStatus SimHardware::destroy_aggregate(AudioObjectID device) {
  std::vector<std::shared_ptr<SimIoProc>> dropped;
  {
    Lock lock(s_->mu);
    // Unknown devices are refused before any fault is consumed.
    if (!s_->aggregates.count(device)) return kAudioHardwareBadObjectError;
    if (auto fault = s_->take_fault(SimCall::DestroyAggregateDevice); fault && *fault != 0)
      return *fault;
    s_->aggregates.erase(device);
    // Procs on the destroyed aggregate are stopped and unregistered, and their queues are drained
    // once the lock is released.
    for (auto it = s_->procs.begin(); it != s_->procs.end();) {
      if (it->second->device != device) {
        ++it;
        continue;
      }
      it->second->started = false;
      dropped.push_back(it->second);
      it = s_->procs.erase(it);
    }
  }
  for (auto& proc : dropped) dispatch_sync(proc->queue, [] {});
  return kAudioHardwareNoError;
}

OSStatus SimHardware::create_io_proc(AudioDeviceIOProcID* out_proc, AudioObjectID device,
                                     dispatch_queue_t queue, AudioDeviceIOBlock block) {
  Lock lock(s_->mu);
  // Argument checks come before the fault, and the fault comes before the device check, so an
  // injected fault fires even for an unknown device.
  if (out_proc == nullptr || queue == nullptr || !block) return kAudioHardwareIllegalOperationError;
  if (auto fault = s_->take_fault(SimCall::CreateIOProc); fault && *fault != 0) return *fault;
  if (!s_->aggregates.count(device)) return kAudioHardwareBadObjectError;
  auto proc = std::make_shared<SimIoProc>();
  proc->device = device;
  proc->queue = queue;
  proc->block = std::move(block);
  // The proc's address serves as its id; it stays valid while the map holds the shared_ptr.
  auto* id = reinterpret_cast<AudioDeviceIOProcID>(proc.get());
  s_->procs[id] = std::move(proc);
  *out_proc = id;
  return kAudioHardwareNoError;
}

OSStatus SimHardware::destroy_io_proc(AudioObjectID device, AudioDeviceIOProcID id) {
  return halt_io_proc(device, id, /*unregister=*/true);
}

OSStatus SimHardware::start_device(AudioObjectID device, AudioDeviceIOProcID id) {
  Lock lock(s_->mu);
  auto it = s_->procs.find(id);
  // The proc must belong to the device named, or the start is refused.
  if (it == s_->procs.end() || it->second->device != device) return kAudioHardwareBadObjectError;
  if (auto fault = s_->take_fault(SimCall::DeviceStart); fault && *fault != 0) return *fault;
  it->second->started = true;
  ensure_clock_thread();
  std::optional<SimIoJob> first;
  if (auto agg = s_->aggregates.find(device); agg != s_->aggregates.end()) {
    auto dev = s_->devices.find(agg->second.main_device);
    if (dev != s_->devices.end() && dev->second.traits.delivers_on_start)
      first = io_job(it->second, kPeriod);
  }
  // Released before queueing, since the queued block takes the mutex and the wait below would
  // otherwise deadlock.
  lock.unlock();
  if (first) {
    // Played before the start returns.
    queue_io(*first);
    dispatch_sync(first->proc->queue, [] {});
  }
  return kAudioHardwareNoError;
}

OSStatus SimHardware::stop_device(AudioObjectID device, AudioDeviceIOProcID id) {
  return halt_io_proc(device, id, /*unregister=*/false);
}

OSStatus SimHardware::halt_io_proc(AudioObjectID device, AudioDeviceIOProcID id, bool unregister) {
  std::shared_ptr<SimIoProc> proc;
  {
    Lock lock(s_->mu);
    auto it = s_->procs.find(id);
    // Stop and destroy share this path; a stopped proc stays registered and can be started again,
    // while a destroyed one cannot.
    if (it == s_->procs.end() || it->second->device != device) return kAudioHardwareBadObjectError;
    proc = it->second;
    proc->started = false;
    if (unregister) s_->procs.erase(it);
  }
  dispatch_sync(proc->queue, [] {});  // a block in flight finishes first
  return kAudioHardwareNoError;
}

}  // namespace vorn::platform
