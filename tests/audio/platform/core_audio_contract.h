// What core_audio.h promises the tap module, as one suite of tests that
// every backend must pass: instantiated with the simulated machine in
// core_audio_sim_test.cpp and with the sound server in
// core_audio_pulse_contract.cpp.
//
// A backend type `B` for the suite offers:
//   bool ready(std::string* why)            false: the suite is skipped, `why` says why
//   bool await(std::function<bool()> done)  lets the hardware play (and notify)
//                                           until `done` holds; false after a
//                                           guard far beyond any wait a test needs
//   void change_default_output()            makes another device the default output
//
// Threading: the tests run on one thread; blocks and listeners count on
// the layer's threads through atomics.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "audio/platform/cf.h"
#include "audio/platform/core_audio.h"
#include "audio/platform/dispatch.h"

namespace vorn::platform::contract {

// Global scope, main element: every property address here uses this except the input-scope stream
// configuration.
constexpr AudioObjectPropertyAddress global(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// An object ID the suite expects no backend to have issued, used to test refusals.
inline constexpr AudioObjectID kNoSuchObject = 0x7FFF0000;

// What an I/O block saw. Written by the block, read by the test.
struct BlockLog {
  // Block runs that finished.
  std::atomic<int> calls{0};
  // Runs in progress. A fetch_add that returns non-zero means another run was still inside, which
  // marks an overlap.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> bad_buffer{false};
  // Plain, not atomic: build sets it before the block is registered, and the layer's threads only
  // read it.
  std::uint32_t channels = 0;  // expected per frame; set before the block starts

  // Captures this, so the log must outlive the registered block. Chain's destructor destroys the
  // proc before its log member is destroyed.
  AudioDeviceIOBlock block() {
    return [this](const AudioBufferList* input, AudioBufferList*) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      // The first input buffer must carry the tap's channel count and whole frames of 4-byte
      // samples; with 2 channels, a multiple of 8 bytes.
      if (input == nullptr || input->mNumberBuffers < 1 ||
          input->mBuffers[0].mNumberChannels != channels || input->mBuffers[0].mData == nullptr ||
          input->mBuffers[0].mDataByteSize % (4 * channels) != 0)
        bad_buffer = true;
      calls.fetch_add(1);
      inside.fetch_sub(1);
    };
  }
};

// The tap module's chain: a tap, an aggregate device over the default
// output with that tap, an I/O block on it. Torn down in reverse order.
struct Chain {
  AudioObjectID tap = 0;
  AudioObjectID aggregate = 0;
  AudioDeviceIOProcID proc = nullptr;
  AudioStreamBasicDescription format;
  std::string tap_uid;
  BlockLog log;

  // Each step is guarded, so a chain whose build stopped at an ASSERT tears down only what was
  // created, proc before aggregate before tap.
  ~Chain() {
    if (proc != nullptr) AudioDeviceDestroyIOProcID(aggregate, proc);
    if (aggregate != 0) AudioHardwareDestroyAggregateDevice(aggregate);
    if (tap != 0) AudioHardwareDestroyProcessTap(tap);
  }
};

// Returns empty text on an error status or a null string; the status is left for the caller to
// check.
inline std::string read_string(AudioObjectID object, AudioObjectPropertySelector selector,
                               OSStatus* status) {
  const AudioObjectPropertyAddress address = global(selector);
  CFStringRef text;
  std::uint32_t size = sizeof text;
  *status = AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &text);
  return *status == 0 && text ? *text : std::string();
}

inline AudioObjectID default_output() {
  const AudioObjectPropertyAddress address = global(kAudioHardwarePropertyDefaultOutputDevice);
  AudioObjectID device = 0;
  std::uint32_t size = sizeof device;
  // A failed read is recorded non-fatally and yields device 0.
  EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                       &device),
            kAudioHardwareNoError);
  return device;
}

// Builds `chain` up to a registered, not yet started I/O block; fails the
// test at the first refusal.
inline void build(Chain& chain, dispatch_queue_t queue) {
  OSStatus status = 0;
  const std::string output_uid = read_string(default_output(), kAudioDevicePropertyDeviceUID, &status);
  ASSERT_EQ(status, kAudioHardwareNoError);
  CATapDescription description = CATapDescription::stereo_global_tap_excluding({});
  description.is_private = true;
  ASSERT_EQ(AudioHardwareCreateProcessTap(description, &chain.tap), kAudioHardwareNoError);
  ASSERT_NE(chain.tap, 0u);
  const AudioObjectPropertyAddress format = global(kAudioTapPropertyFormat);
  std::uint32_t size = sizeof chain.format;
  ASSERT_EQ(AudioObjectGetPropertyData(chain.tap, &format, 0, nullptr, &size, &chain.format),
            kAudioHardwareNoError);
  chain.tap_uid = read_string(chain.tap, kAudioTapPropertyUID, &status);
  ASSERT_EQ(status, kAudioHardwareNoError);
  // The default output serves as both master and only subdevice. The tap is listed by its UID, and
  // each chain gets a fresh aggregate UID.
  const cf::Dictionary aggregate{
      {"name", "contract"},
      {"uid", cf::new_uuid_string()},
      {"master", output_uid},
      {"private", true},
      {"stacked", false},
      {"tapautostart", true},
      {"subdevices", cf::Array{cf::Dictionary{{"uid", output_uid}}}},
      {"taps", cf::Array{cf::Dictionary{{"drift", true}, {"uid", chain.tap_uid}}}},
  };
  ASSERT_EQ(AudioHardwareCreateAggregateDevice(aggregate, &chain.aggregate), kAudioHardwareNoError);
  ASSERT_NE(chain.aggregate, 0u);
  chain.log.channels = chain.format.mChannelsPerFrame;
  ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(&chain.proc, chain.aggregate, queue,
                                               chain.log.block()),
            kAudioHardwareNoError);
  ASSERT_NE(chain.proc, nullptr);
}

inline std::uint32_t is_running(AudioObjectID device) {
  const AudioObjectPropertyAddress address = global(kAudioDevicePropertyDeviceIsRunning);
  // Starts at 99, so a read that writes nothing cannot pass as 0 or 1.
  std::uint32_t running = 99;
  std::uint32_t size = sizeof running;
  EXPECT_EQ(AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &running),
            kAudioHardwareNoError);
  return running;
}

// Counts its calls and the threads they came on.
struct ListenerLog {
  std::atomic<int> calls{0};
  std::atomic<bool> on_caller_thread{false};
  // Set by the constructing thread, which is the test thread.
  std::thread::id caller = std::this_thread::get_id();
};

inline OSStatus count_call(AudioObjectID, std::uint32_t, const AudioObjectPropertyAddress*,
                           void* client) {
  // client is the ListenerLog pointer given at registration.
  auto* log = static_cast<ListenerLog*>(client);
  if (std::this_thread::get_id() == log->caller) log->on_caller_thread = true;
  log->calls.fetch_add(1);
  return 0;
}

template <class Backend>
class CoreAudioContract : public ::testing::Test {
 protected:
  // A backend that is not ready skips every test in the suite, with its reason.
  void SetUp() override {
    std::string why;
    if (!backend_.ready(&why)) GTEST_SKIP() << why;
  }

  Backend backend_;
  dispatch_queue_t queue_ = dispatch_queue_create("contract", nullptr);
};

TYPED_TEST_SUITE_P(CoreAudioContract);

TYPED_TEST_P(CoreAudioContract, DefaultOutputIsADeviceWithAUid) {
  const AudioObjectID output = default_output();
  EXPECT_NE(output, kAudioObjectUnknown);
  OSStatus status = 0;
  EXPECT_FALSE(read_string(output, kAudioDevicePropertyDeviceUID, &status).empty());
  EXPECT_EQ(status, kAudioHardwareNoError);

  const AudioObjectPropertyAddress address = global(kAudioHardwarePropertyDefaultOutputDevice);
  // Two bytes cannot hold a device ID, so the read must fail with the size error.
  std::uint16_t too_small = 0;
  std::uint32_t size = sizeof too_small;
  EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                       &too_small),
            kAudioHardwareBadPropertySizeError);
}

TYPED_TEST_P(CoreAudioContract, NotificationsCanBeAskedForOnTheLayersOwnThread) {
  const AudioObjectPropertyAddress address = global(kAudioHardwarePropertyRunLoop);
  CFRunLoopRef none = nullptr;
  // A null run loop asks for notifications on the layer's own threads; the listener test later
  // checks that none arrive on the test thread.
  EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, sizeof none,
                                       &none),
            kAudioHardwareNoError);
}

TYPED_TEST_P(CoreAudioContract, ObjectsThatDoNotExistAreRefused) {
  OSStatus status = 0;
  read_string(kNoSuchObject, kAudioDevicePropertyDeviceUID, &status);
  EXPECT_EQ(status, kAudioHardwareBadObjectError);
  EXPECT_EQ(AudioHardwareDestroyProcessTap(kNoSuchObject), kAudioHardwareBadObjectError);
  EXPECT_EQ(AudioHardwareDestroyAggregateDevice(kNoSuchObject), kAudioHardwareBadObjectError);
  AudioDeviceIOProcID proc = nullptr;
  EXPECT_EQ(AudioDeviceCreateIOProcIDWithBlock(&proc, kNoSuchObject, this->queue_,
                                               [](const AudioBufferList*, AudioBufferList*) {}),
            kAudioHardwareBadObjectError);
}

// A tap delivers 32-bit float linear PCM with at least one channel and a positive rate. Its UID is
// the description's uuid, and once destroyed its ID is refused.
TYPED_TEST_P(CoreAudioContract, ATapDeliversFloatsAndIsKnownByItsDescriptionsUuid) {
  CATapDescription description = CATapDescription::stereo_global_tap_excluding({});
  AudioObjectID tap = 0;
  ASSERT_EQ(AudioHardwareCreateProcessTap(description, &tap), kAudioHardwareNoError);
  const AudioObjectPropertyAddress address = global(kAudioTapPropertyFormat);
  AudioStreamBasicDescription format;
  std::uint32_t size = sizeof format;
  ASSERT_EQ(AudioObjectGetPropertyData(tap, &address, 0, nullptr, &size, &format),
            kAudioHardwareNoError);
  EXPECT_GT(format.mSampleRate, 0.0);
  EXPECT_GE(format.mChannelsPerFrame, 1u);
  EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
  EXPECT_TRUE(format.mFormatFlags & kAudioFormatFlagIsFloat);
  EXPECT_EQ(format.mBitsPerChannel, 32u);
  OSStatus status = 0;
  EXPECT_EQ(read_string(tap, kAudioTapPropertyUID, &status), description.uuid);
  EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), kAudioHardwareNoError);
  EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), kAudioHardwareBadObjectError);
}

TYPED_TEST_P(CoreAudioContract, AStartedAggregateHandsItsTapsBuffersToTheBlockOneAtATime) {
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(build(chain, this->queue_));
  // Input scope: the aggregate offers the tap as exactly one buffer carrying the tap's channel
  // count.
  const AudioObjectPropertyAddress layout{kAudioDevicePropertyStreamConfiguration,
                                          kAudioObjectPropertyScopeInput,
                                          kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  ASSERT_EQ(AudioObjectGetPropertyDataSize(chain.aggregate, &layout, 0, nullptr, &size),
            kAudioHardwareNoError);
  ASSERT_GE(size, audio_buffer_list_size(1));
  auto bytes = std::make_unique<unsigned char[]>(size);
  ASSERT_EQ(AudioObjectGetPropertyData(chain.aggregate, &layout, 0, nullptr, &size, bytes.get()),
            kAudioHardwareNoError);
  const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.get());
  ASSERT_EQ(list->mNumberBuffers, 1u);
  EXPECT_EQ(list->mBuffers[0].mNumberChannels, chain.format.mChannelsPerFrame);

  EXPECT_EQ(is_running(chain.aggregate), 0u);
  ASSERT_EQ(AudioDeviceStart(chain.aggregate, chain.proc), kAudioHardwareNoError);
  EXPECT_EQ(is_running(chain.aggregate), 1u);
  // await returns false after its guard, so a silent block fails the test instead of hanging it.
  EXPECT_TRUE(this->backend_.await([&] { return chain.log.calls >= 5; }));
  EXPECT_EQ(AudioDeviceStop(chain.aggregate, chain.proc), kAudioHardwareNoError);
  EXPECT_EQ(is_running(chain.aggregate), 0u);
  EXPECT_FALSE(chain.log.bad_buffer);
  EXPECT_FALSE(chain.log.overlapped);
}

// Another chain keeps playing meanwhile: its buffers show that time went by
// for the stopped one too.
TYPED_TEST_P(CoreAudioContract, NoBlockRunsOrComesAfterStopOrDestroyReturns) {
  Chain chain;
  Chain witness;
  ASSERT_NO_FATAL_FAILURE(build(chain, this->queue_));
  ASSERT_NO_FATAL_FAILURE(build(witness, dispatch_queue_create("witness", nullptr)));
  ASSERT_EQ(AudioDeviceStart(witness.aggregate, witness.proc), kAudioHardwareNoError);
  // Takes the witness count at call time and waits for more calls beyond it.
  auto plays_on = [&](int more) {
    const int until = witness.log.calls + more;
    return this->backend_.await([&] { return witness.log.calls >= until; });
  };

  ASSERT_EQ(AudioDeviceStart(chain.aggregate, chain.proc), kAudioHardwareNoError);
  ASSERT_TRUE(this->backend_.await([&] { return chain.log.calls > 0; }));
  ASSERT_EQ(AudioDeviceStop(chain.aggregate, chain.proc), kAudioHardwareNoError);
  // Stop must wait for a running block, so none may be inside once it returns.
  EXPECT_EQ(chain.log.inside, 0);
  const int after_stop = chain.log.calls;
  ASSERT_TRUE(plays_on(3));
  EXPECT_EQ(chain.log.calls, after_stop);

  ASSERT_EQ(AudioDeviceStart(chain.aggregate, chain.proc), kAudioHardwareNoError);
  ASSERT_TRUE(this->backend_.await([&] { return chain.log.calls > after_stop; }));
  ASSERT_EQ(AudioDeviceDestroyIOProcID(chain.aggregate, chain.proc), kAudioHardwareNoError);
  // Already destroyed, so Chain's destructor must not destroy it again.
  chain.proc = nullptr;
  EXPECT_EQ(chain.log.inside, 0);
  const int after_destroy = chain.log.calls;
  ASSERT_TRUE(plays_on(3));
  EXPECT_EQ(chain.log.calls, after_destroy);
  EXPECT_EQ(AudioDeviceStop(witness.aggregate, witness.proc), kAudioHardwareNoError);
}

// A second listener shows the removed one would have been called by now.
TYPED_TEST_P(CoreAudioContract, DefaultOutputListenersRunOnTheLayersThreadUntilRemoved) {
  const AudioObjectPropertyAddress address = global(kAudioHardwarePropertyDefaultOutputDevice);
  ListenerLog first;
  ListenerLog second;
  ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &address, count_call, &first),
            kAudioHardwareNoError);
  ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &address, count_call, &second),
            kAudioHardwareNoError);
  this->backend_.change_default_output();
  EXPECT_TRUE(this->backend_.await([&] { return first.calls > 0 && second.calls > 0; }));
  EXPECT_FALSE(first.on_caller_thread);

  EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &address, count_call, &first),
            kAudioHardwareNoError);
  // Removing the same listener twice is refused.
  EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &address, count_call, &first),
            kAudioHardwareIllegalOperationError);
  const int first_calls = first.calls;
  const int second_calls = second.calls;
  this->backend_.change_default_output();
  EXPECT_TRUE(this->backend_.await([&] { return second.calls > second_calls; }));
  // The second listener's new call shows a notification went out; the removed first one stayed
  // silent.
  EXPECT_EQ(first.calls, first_calls);
  EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &address, count_call,
                                              &second),
            kAudioHardwareNoError);
}

// The backend must report recording permission as granted.
TYPED_TEST_P(CoreAudioContract, RecordingIsPermitted) {
  EXPECT_TRUE(CGPreflightScreenCaptureAccess());
}

// Every TYPED_TEST_P must be listed here. Each backend then instantiates the suite with
// INSTANTIATE_TYPED_TEST_SUITE_P.
REGISTER_TYPED_TEST_SUITE_P(CoreAudioContract, DefaultOutputIsADeviceWithAUid,
                            NotificationsCanBeAskedForOnTheLayersOwnThread,
                            ObjectsThatDoNotExistAreRefused,
                            ATapDeliversFloatsAndIsKnownByItsDescriptionsUuid,
                            AStartedAggregateHandsItsTapsBuffersToTheBlockOneAtATime,
                            NoBlockRunsOrComesAfterStopOrDestroyReturns,
                            DefaultOutputListenersRunOnTheLayersThreadUntilRemoved,
                            RecordingIsPermitted);

}  // namespace vorn::platform::contract
