#include "audio/capture/tap_module.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "audio/platform/cf.h"
#include "audio/platform/core_audio.h"
#include "audio/platform/dispatch.h"

using namespace vorn::platform;

namespace {

// --- Module state: touched by the entry points, one caller at a time; the I/O
// block reads g_cb, g_ctx and g_debug and counts g_ioproc_calls, all written
// before the block is registered (and cleared only after it is stopped).
AudioObjectID g_tap = 0;  // non-zero exactly while a tap exists
AudioObjectID g_agg = 0;
AudioDeviceIOProcID g_proc = nullptr;
systap_frames_fn g_cb = nullptr;
void* g_ctx = nullptr;
dispatch_queue_t g_queue = nullptr;  // created on first need, kept for the process
int32_t g_debug = 0;
uint32_t g_ioproc_calls = 0;
AudioObjectID g_rate_listened = 0;  // device carrying the nominal-rate listener

// Read on the notification thread.
std::atomic<systap_notify_fn> g_notify{nullptr};

constexpr AudioObjectPropertyAddress kDefaultOutputAddr{
    kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
    kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kNominalRateAddr{kAudioDevicePropertyNominalSampleRate,
                                                      kAudioObjectPropertyScopeGlobal,
                                                      kAudioObjectPropertyElementMain};

constexpr AudioObjectPropertyAddress global_address(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

constexpr const char* kQueueLabel = "com.vorn.audio.systap";

// Copies `text` into the caller's buffer with strncpy semantics, always
// zero-terminated; nothing when there is no room at all.
void set_err(char* err, int32_t len, const char* text) {
  if (err == nullptr || len <= 0) return;
  std::strncpy(err, text ? text : "unknown", static_cast<size_t>(len - 1));
  err[len - 1] = '\0';
}

void set_err_status(char* err, int32_t len, const char* format, OSStatus status) {
  char text[256];
  std::snprintf(text, sizeof text, format, static_cast<int>(status));
  set_err(err, len, text);
}

OSStatus on_default_output_changed(AudioObjectID, uint32_t, const AudioObjectPropertyAddress*,
                                   void*) {
  if (systap_notify_fn fn = g_notify.load()) fn(SYSTAP_NOTIFY_DEFAULT_OUTPUT);
  return 0;
}

OSStatus on_rate_changed(AudioObjectID, uint32_t, const AudioObjectPropertyAddress*, void*) {
  if (systap_notify_fn fn = g_notify.load()) fn(SYSTAP_NOTIFY_NOMINAL_RATE);
  return 0;
}

// Total channels of the device's input streams; 0 when unreadable. Only
// the first diagnostic line uses it.
uint32_t input_channel_count(AudioObjectID device) {
  const AudioObjectPropertyAddress addr{kAudioDevicePropertyStreamConfiguration,
                                        kAudioObjectPropertyScopeInput,
                                        kAudioObjectPropertyElementMain};
  uint32_t size = 0;
  if (AudioObjectGetPropertyDataSize(device, &addr, 0, nullptr, &size) != 0 || size == 0) return 0;
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
  if (!bytes) return 0;
  if (AudioObjectGetPropertyData(device, &addr, 0, nullptr, &size, bytes.get()) != 0) return 0;
  const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.get());
  uint32_t total = 0;
  for (uint32_t i = 0; i < list->mNumberBuffers; ++i) total += list->mBuffers[i].mNumberChannels;
  return total;
}

// Runs for every period of the aggregate device, one call at a time: on
// g_queue, or on the thread the hardware layer delivers from (core_audio.h).
void io_block(const AudioBufferList* input, AudioBufferList*) {
  if (g_debug && g_ioproc_calls < 5) {
    const uint32_t buffers = input ? input->mNumberBuffers : 0;
    std::fprintf(stderr, "[tap] ioproc#%u buffers=%u", g_ioproc_calls, buffers);
    for (uint32_t i = 0; i < buffers; ++i)
      std::fprintf(stderr, " [%u: ch=%u bytes=%u]", i, input->mBuffers[i].mNumberChannels,
                   input->mBuffers[i].mDataByteSize);
    std::fputc('\n', stderr);
  }
  g_ioproc_calls += 1;
  if (g_cb == nullptr || input == nullptr || input->mNumberBuffers < 1) return;
  const AudioBuffer& b = input->mBuffers[0];
  // 64-bit: 4 × channels must not wrap to a zero divisor.
  const uint64_t frame_bytes = 4ull * b.mNumberChannels;
  if (b.mData == nullptr || b.mNumberChannels == 0 || b.mDataByteSize < frame_bytes) return;
  g_cb(static_cast<const float*>(b.mData), static_cast<uint32_t>(b.mDataByteSize / frame_bytes),
       b.mNumberChannels, g_ctx);
}

// Destroys whatever of the chain exists, in reverse order of building.
// Statuses are ignored: there is nothing left to do about them.
void teardown() {
  if (g_rate_listened != 0) {
    AudioObjectRemovePropertyListener(g_rate_listened, &kNominalRateAddr, on_rate_changed, nullptr);
    g_rate_listened = 0;
  }
  if (g_proc != nullptr && g_agg != 0) {
    AudioDeviceStop(g_agg, g_proc);
    AudioDeviceDestroyIOProcID(g_agg, g_proc);
  }
  g_proc = nullptr;
  if (g_agg != 0) {
    AudioHardwareDestroyAggregateDevice(g_agg);
    g_agg = 0;
  }
  if (g_tap != 0) {
    AudioHardwareDestroyProcessTap(g_tap);
    g_tap = 0;
  }
  g_cb = nullptr;
  g_ctx = nullptr;
}

cf::Dictionary aggregate_description(const std::string& agg_uid, const std::string& output_uid,
                                     const std::string& tap_uid) {
  return cf::Dictionary{
      {"name", "VORN Capture Aggregate"},
      {"uid", agg_uid},
      {"master", output_uid},
      {"private", true},
      {"stacked", false},
      {"tapautostart", true},
      {"subdevices", cf::Array{cf::Dictionary{{"uid", output_uid}}}},
      {"taps", cf::Array{cf::Dictionary{{"drift", true}, {"uid", tap_uid}}}},
  };
}

}  // namespace

extern "C" int32_t vorn_systap_start(systap_frames_fn frames, void* context, double* out_rate,
                                     uint32_t* out_channels, char* err, int32_t err_len) {
  if (g_tap != 0) {
    set_err(err, err_len, "系统声采集已在运行");
    return SYSTAP_ALREADY_RUNNING;
  }
  g_debug = std::getenv("VORN_TAP_DEBUG") != nullptr ? 1 : 0;
  g_ioproc_calls = 0;

  // Only checked, never requested: asking is the host application's job.
  if (!CGPreflightScreenCaptureAccess()) {
    set_err(err, err_len,
            "未获「屏幕与系统音频录制」授权：系统会把系统声全部填零。请在 系统设置 › 隐私与安全性 › "
            "屏幕与系统音频录制 中允许 VORN");
    return SYSTAP_NO_PERMISSION;
  }

  // Property notifications on the layer's own thread, not a run loop of ours.
  const AudioObjectPropertyAddress run_loop_addr = global_address(kAudioHardwarePropertyRunLoop);
  CFRunLoopRef no_run_loop = nullptr;
  AudioObjectSetPropertyData(kAudioObjectSystemObject, &run_loop_addr, 0, nullptr,
                             sizeof no_run_loop, &no_run_loop);

  AudioObjectID output = 0;
  uint32_t size = sizeof output;
  const char* kNoOutput = "无法取得默认输出设备 UID（无输出设备？）";
  if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &kDefaultOutputAddr, 0, nullptr, &size,
                                 &output) != 0 ||
      output == 0) {
    set_err(err, err_len, kNoOutput);
    return SYSTAP_NO_OUTPUT;
  }
  const AudioObjectPropertyAddress uid_addr = global_address(kAudioDevicePropertyDeviceUID);
  CFStringRef output_uid;
  size = sizeof output_uid;
  if (AudioObjectGetPropertyData(output, &uid_addr, 0, nullptr, &size, &output_uid) != 0 ||
      !output_uid) {
    set_err(err, err_len, kNoOutput);
    return SYSTAP_NO_OUTPUT;
  }

  // The nominal-rate listener follows the device being tapped.
  if (g_rate_listened != 0) {
    AudioObjectRemovePropertyListener(g_rate_listened, &kNominalRateAddr, on_rate_changed, nullptr);
    g_rate_listened = 0;
  }
  if (AudioObjectAddPropertyListener(output, &kNominalRateAddr, on_rate_changed, nullptr) == 0)
    g_rate_listened = output;

  CATapDescription desc = CATapDescription::stereo_global_tap_excluding({});
  desc.name = "VORN System Audio";
  desc.is_private = true;
  desc.mute_behavior = CATapUnmuted;
  desc.exclusive = false;

  OSStatus status = AudioHardwareCreateProcessTap(desc, &g_tap);
  if (status != 0 || g_tap == 0) {
    // The nominal-rate listener stays; the next start or stop moves it.
    g_tap = 0;
    set_err_status(err, err_len, "创建 Process Tap 失败 OSStatus=%d（多为系统声录制授权未开）",
                   status);
    return SYSTAP_TAP_FAILED;
  }

  AudioStreamBasicDescription format{};
  const AudioObjectPropertyAddress format_addr = global_address(kAudioTapPropertyFormat);
  size = sizeof format;
  if (AudioObjectGetPropertyData(g_tap, &format_addr, 0, nullptr, &size, &format) != 0 ||
      format.mSampleRate <= 0 || format.mChannelsPerFrame == 0) {
    teardown();
    set_err(err, err_len, "读取 tap 流格式失败");
    return SYSTAP_FORMAT_FAILED;
  }

  // An unreadable tap UID is not fatal: the description's UUID names it too.
  const AudioObjectPropertyAddress tap_uid_addr = global_address(kAudioTapPropertyUID);
  CFStringRef tap_uid_ref;
  size = sizeof tap_uid_ref;
  const std::string tap_uid =
      AudioObjectGetPropertyData(g_tap, &tap_uid_addr, 0, nullptr, &size, &tap_uid_ref) == 0 &&
              tap_uid_ref
          ? *tap_uid_ref
          : desc.uuid;

  const cf::Dictionary agg_desc =
      aggregate_description(cf::new_uuid_string(), *output_uid, tap_uid);
  status = AudioHardwareCreateAggregateDevice(agg_desc, &g_agg);
  if (status != 0 || g_agg == 0) {
    g_agg = 0;
    teardown();
    set_err_status(err, err_len, "创建聚合设备失败 OSStatus=%d", status);
    return SYSTAP_AGGREGATE_FAILED;
  }

  g_cb = frames;
  g_ctx = context;
  if (g_queue == nullptr) g_queue = dispatch_queue_create(kQueueLabel, nullptr);

  status = AudioDeviceCreateIOProcIDWithBlock(&g_proc, g_agg, g_queue, io_block);
  if (status != 0 || g_proc == nullptr) {
    g_proc = nullptr;
    teardown();
    set_err_status(err, err_len, "注册 IOProc 失败 OSStatus=%d", status);
    return SYSTAP_IOPROC_FAILED;
  }

  if (g_debug) {
    std::fprintf(stderr,
                 "[tap] outputUID=%s tapUID=%s(desc=%s) tapID=%u aggID=%u aggInputCh=%u fmt: "
                 "rate=%.0f ch=%u flags=0x%x bits=%u\n",
                 output_uid->c_str(), tap_uid.c_str(), desc.uuid.c_str(), g_tap, g_agg,
                 input_channel_count(g_agg), format.mSampleRate, format.mChannelsPerFrame,
                 format.mFormatFlags, format.mBitsPerChannel);
  }

  status = AudioDeviceStart(g_agg, g_proc);
  if (g_debug) {
    const AudioObjectPropertyAddress running_addr =
        global_address(kAudioDevicePropertyDeviceIsRunning);
    uint32_t running = 0;
    size = sizeof running;
    const OSStatus q = AudioObjectGetPropertyData(g_agg, &running_addr, 0, nullptr, &size, &running);
    std::fprintf(stderr, "[tap] AudioDeviceStart=%d isRunning=%u (q=%d)\n",
                 static_cast<int>(status), running, static_cast<int>(q));
  }
  if (status != 0) {
    teardown();
    set_err_status(err, err_len, "启动聚合设备失败 OSStatus=%d", status);
    return SYSTAP_START_FAILED;
  }

  if (out_rate != nullptr) *out_rate = format.mSampleRate;
  if (out_channels != nullptr) *out_channels = format.mChannelsPerFrame;
  return SYSTAP_OK;
}

extern "C" void vorn_systap_stop(void) { teardown(); }

extern "C" int32_t vorn_systap_available(void) { return 1; }

extern "C" void vorn_systap_set_notify(systap_notify_fn notify) {
  static bool listening = false;  // the default-output listener is registered
  g_notify.store(notify);
  if (notify != nullptr && !listening) {
    if (AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDefaultOutputAddr,
                                       on_default_output_changed, nullptr) == 0)
      listening = true;
  }
}
