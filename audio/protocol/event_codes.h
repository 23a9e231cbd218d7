// Every warning and error the audio service reports: its kind, its stable
// code (part of the protocol) and the message template for people ("{}"
// places filled in order by vorn::fill; numbers in plain decimal).
//
// Constants only: safe from any thread.
#pragma once

#include <string_view>

namespace vorn::audio {

struct EventCode {
  enum class Kind { Warning, Error };
  Kind kind;
  std::string_view code;
  std::string_view message;  // template; "{}" alone passes a text through
};

namespace codes {

using K = EventCode::Kind;

// Session control.
inline constexpr EventCode BAD_CONTROL{K::Error, "bad_control", "{}"};
inline constexpr EventCode WAL_KEY_NOT_BASE64{K::Error, "wal_key", "walKey 不是合法的 base64"};
inline constexpr EventCode WAL_KEY_LENGTH{K::Error, "wal_key", "walKey 必须是 32 字节，实际 {} 字节"};
inline constexpr EventCode UNSUPPORTED_SOURCE{K::Warning, "unsupported_source",
                                              "未实现的采集源 {}，两轨将无数据"};
inline constexpr EventCode SYSTEM_AUDIO_START_FAILED{
    K::Warning, "system_audio_start_failed", "系统声采集未启动：{}（远端参会者语音将缺失）"};
inline constexpr EventCode SYSTEM_AUDIO_RESAMPLED{K::Warning, "system_audio_resampled", "{}Hz/{}ch"};
inline constexpr EventCode CAPTURE_THREAD_STUCK{K::Warning, "capture_thread_stuck",
                                                "{} 个采集线程卡在系统 API 未退出，已放弃 join"};

// Test sources.
inline constexpr EventCode FILE_SOURCE{K::Error, "file_source", "读取 {} 失败：{}"};

// Writer.
inline constexpr EventCode WAL_INIT{K::Error, "wal_init", "{}"};
inline constexpr EventCode WAL_WRITE{K::Error, "wal_write", "{}"};
// A writer or capture thread ended by a failure: the session ends, so the
// log stops growing; reported under the log's write code.
inline constexpr EventCode WRITER_FAILED{K::Error, "wal_write", "写入线程异常终止：{}"};
inline constexpr EventCode CAPTURE_FAILED{K::Error, "wal_write", "采集线程异常终止：{}"};
inline constexpr EventCode CAPTURE_OVERRUN{
    K::Warning, "capture_overrun", "{} 轨环形缓冲溢出，丢弃 {} 个样本（已就地补等长静音保住时间轴）"};
inline constexpr EventCode SYSTEM_AUDIO_STALLED{
    K::Warning, "system_audio_stalled", "系统声轨已 {}s 没有任何样本流入：远端语音正在丢失"};
inline constexpr EventCode SYSTEM_AUDIO_ZERO_FILL{
    K::Warning, "system_audio_zero_fill", "系统声轨已持续 {}s 全零：可能是无人发言，也可能是 tap 失效"};
inline constexpr EventCode MIC_CAPTURE_STALLED{
    K::Warning, "mic_capture_stalled", "麦克风轨已 {}s 没有任何样本流入：本端语音正在丢失"};
inline constexpr EventCode MIC_AUDIO_ZERO_FILL{
    K::Warning, "mic_audio_zero_fill", "麦克风轨已持续 {}s 全零：可能是静音开关，也可能是设备异常"};

// Microphone stream.
inline constexpr EventCode MIC_NO_DEVICE{K::Warning, "mic_no_device", "无默认输入设备"};
inline constexpr EventCode MIC_NO_CONFIG{K::Warning, "mic_no_config", "设备 {} 无可用输入配置：{}"};
inline constexpr EventCode MIC_UNSUPPORTED_FORMAT{K::Warning, "mic_unsupported_format",
                                                  "未支持的采样格式 {}"};
inline constexpr EventCode MIC_BUILD_FAILED{K::Warning, "mic_build_failed", "设备 {} 建流失败：{}"};
inline constexpr EventCode MIC_PLAY_FAILED{K::Warning, "mic_play_failed", "设备 {} 启动失败：{}"};
inline constexpr EventCode MIC_STREAM{K::Warning, "mic_stream", "{}"};
inline constexpr EventCode MIC_SAMPLE_RATE_MISMATCH{K::Warning, "mic_sample_rate_mismatch",
                                                    "{}Hz/{}ch"};
inline constexpr EventCode MIC_STREAM_RECOVERED{K::Warning, "mic_stream_recovered",
                                                "麦克风采集已恢复（设备 {}）"};

// System-audio tap supervisor.
inline constexpr EventCode SYSTEM_AUDIO_SUPERVISOR_FAILED{
    K::Warning, "system_audio_supervisor_failed",
    "设备切换自愈线程未启动：{}（会中换输出设备将丢失远端语音）"};
inline constexpr EventCode SYSTEM_AUDIO_REBUILD_FAILED{
    K::Warning, "system_audio_rebuild_failed", "输出设备切换后重建系统声采集失败：{}（正在重试）"};
inline constexpr EventCode SYSTEM_AUDIO_DEVICE_CHANGED{K::Warning, "system_audio_device_changed",
                                                       "{}Hz/{}ch"};

}  // namespace codes
}  // namespace vorn::audio
