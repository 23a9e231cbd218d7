/* Process tap module: captures the audio the machine plays through a chain of
 * three hardware-layer objects — a private stereo global process tap that
 * excludes no process, a private aggregate device whose only sub-device is
 * the default output device and whose only tap is that tap, and an I/O block
 * on the aggregate device that hands each input buffer to the registered
 * frames callback. It also forwards two hardware events to a notify
 * callback: the default output device changed (kind 1) and the tapped
 * device's nominal sample rate changed (kind 2).
 *
 * Plain C entry points over module-level statics, so at most one tap exists
 * per process. Diagnostic lines go to stderr only when VORN_TAP_DEBUG is set
 * (any value, empty included) at the latest start.
 *
 * Threading: the four entry points are not re-entrant and share unguarded
 * state; the caller must never run two of them at once (SystemTap calls them
 * from one thread at a time). The frames callback runs on the thread that
 * delivers the I/O block (the module's serial queue where the hardware layer
 * honours it, as Core Audio and the simulated machine do; the sound server
 * connection's event thread on Linux), one buffer at a time and never
 * overlapping itself; once `vorn_systap_stop` or a
 * failing `vorn_systap_start` has returned it is not running and is not
 * called again, so the caller may free its context. The notify callback
 * runs on the hardware layer's notification thread, at any time — also
 * during start/stop and after the tap is gone — and must be safe for that.
 *
 * Real-time rule: the frames callback is called from the I/O path; it must
 * return quickly and never block, lock, allocate or do I/O.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One input buffer: `frames` frames of `channels` interleaved 32-bit floats. */
typedef void (*systap_frames_fn)(const float* data, uint32_t frames, uint32_t channels,
                                 void* context);
/* A hardware event; see the notify kinds below. */
typedef void (*systap_notify_fn)(int32_t kind);

enum {
  SYSTAP_NOTIFY_DEFAULT_OUTPUT = 1, /* the default output device changed */
  SYSTAP_NOTIFY_NOMINAL_RATE = 2,   /* the tapped device's nominal rate changed */
};

/* Results of vorn_systap_start. */
enum {
  SYSTAP_OK = 0,
  SYSTAP_ALREADY_RUNNING = -1,  /* "系统声采集已在运行" */
  SYSTAP_NO_OUTPUT = -3,        /* no default output device, or its UID unreadable */
  SYSTAP_TAP_FAILED = -4,       /* the process tap could not be created */
  SYSTAP_FORMAT_FAILED = -5,    /* the tap's stream format unreadable or unusable */
  SYSTAP_AGGREGATE_FAILED = -6, /* the aggregate device could not be created */
  SYSTAP_IOPROC_FAILED = -7,    /* the I/O block could not be registered */
  SYSTAP_START_FAILED = -8,     /* the aggregate device could not be started */
  SYSTAP_NO_PERMISSION = -9,    /* no screen and system audio recording permission */
};

/* Builds and starts the tap. On 0 the tap runs, `frames` is called with
 * `context` for every input buffer, and *out_rate / *out_channels (each may
 * be null) hold the tap's rate and channel count. On a negative result
 * nothing of this start is left running (a nominal-rate listener may stay
 * after -4, see vorn_systap_stop) and, when `err` is not null and
 * `err_len` > 0, `err` holds the failure text (UTF-8, cut to err_len - 1
 * bytes, zero-terminated). -1 leaves a running tap untouched. */
int32_t vorn_systap_start(systap_frames_fn frames, void* context, double* out_rate,
                          uint32_t* out_channels, char* err, int32_t err_len);

/* Tears down whatever exists, including a left-over nominal-rate listener.
 * Always safe to call. The default-output listener and the notify callback
 * stay. */
void vorn_systap_stop(void);

/* Always 1. */
int32_t vorn_systap_available(void);

/* Sets the notify callback (null silences it). The first non-null call
 * registers the default-output listener, once per process; after a failed
 * registration the next non-null call tries again. */
void vorn_systap_set_notify(systap_notify_fn notify);

#ifdef __cplusplus
}
#endif
