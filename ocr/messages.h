// Every text of its own that the OCR service can send: the codes of its
// "error" events (part of the protocol, stable), the reasons of a "cloud"
// verdict, and the message template of every failure, from the command line
// down to the image decoders and the network runtime. "{}" places are filled
// in order by vorn::fill, numbers in plain decimal; where a library or a
// lower module reports the failure, its text fills the last place.
//
// Kept elsewhere on purpose: the texts of a bad request line, which the
// JSON reader and the line framing in common/ write for both programs (the
// request's expected shape is described in protocol.cpp in their terms),
// and the words ocr/runtime/model.cpp fills in for a runtime's value (its
// error code names, the kind of a non-tensor output).
//
// The lowest layer of the OCR side: every OCR library may include it, and it
// includes nothing of theirs. Constants only: safe from any thread.
#pragma once

#include <string_view>

namespace vorn::ocr {

// The codes of "error" events.
namespace codes {
// The command line names no usable models directory; the program exits with 2.
inline constexpr std::string_view BAD_ARGS = "bad_args";
// A network or dictionary cannot be loaded or checked; the program exits with 3.
inline constexpr std::string_view MODELS_UNAVAILABLE = "models_unavailable";
// An input line is not a valid request (or is too long); the next line is read.
inline constexpr std::string_view BAD_REQUEST = "bad_request";
// A recognize request failed; the event carries its id.
inline constexpr std::string_view RECOGNIZE_FAILED = "recognize_failed";
}  // namespace codes

// The "reason" of a result whose verdict is "cloud", one per CloudReason.
namespace reasons {
inline constexpr std::string_view NO_BOXES_BUT_INKED = "no_boxes_but_inked";
inline constexpr std::string_view LOW_COVERAGE = "low_coverage";
inline constexpr std::string_view LOW_P10 = "low_p10";
inline constexpr std::string_view LOW_DENSITY = "low_density";
}  // namespace reasons

// Message templates, as plain character arrays so that they pass to err()
// and fill() alike.
namespace msg {

// The command line (code "bad_args").
inline constexpr char MODELS_ARG_WITHOUT_DIR[] = "--models 后面没有目录";
inline constexpr char MODELS_DIR_MISSING[] = "模型目录不存在：{}";  // the directory
inline constexpr char MODELS_ARG_MISSING[] = "缺少 --models <dir> 参数";

// Start-up checks (code "models_unavailable").
inline constexpr char DET_WARMUP_FAILED[] = "det 热身失败：{}";             // plan error
inline constexpr char REC_WARMUP_FAILED[] = "{} 热身失败：{}";              // name, plan error
inline constexpr char REC_WARMUP_RUN_FAILED[] = "{} 热身推理失败：{}";      // name, run error
// Name, candidate class counts, dictionary length, that + 1, that + 2.
inline constexpr char VOCAB_MISMATCH[] = "{} 的输出末维 {} 与词表 {} 条对不上（应为 {} 或 {}）";
inline constexpr char DICT_READ_FAILED[] = "读词表 {} 失败：{}";            // path, reason
inline constexpr char DICT_NOT_UTF8[] = "内容不是有效的 UTF-8";
inline constexpr char DICT_EMPTY[] = "词表 {} 是空的";                      // path

// Networks: loading, plans and runs.
inline constexpr char MODEL_LOAD_FAILED[] = "加载 {}（{}）失败：{}";        // name, path, reason
inline constexpr char MODEL_NOT_PROTOBUF[] = "the file is not an ONNX model protobuf";
inline constexpr char MODEL_WITHOUT_GRAPH[] = "the model has no graph";
inline constexpr char PLAN_BUILD_FAILED[] = "{} 在 {}×{} 上构建计划失败：{}";  // name, h, w, report
inline constexpr char PLAN_WITHOUT_INPUTS[] = "the network declares no inputs, so input 0 cannot be fixed";
inline constexpr char PLAN_SIZE_TOO_LARGE[] = "input size does not fit a tensor dimension";
inline constexpr char PLAN_NOT_SERIALISED[] = "the edited network cannot be serialised";
inline constexpr char INPUT_LENGTH_MISMATCH[] = "输入张量长度 {} 与 3×{}×{} 不符";  // length, h, w
inline constexpr char INPUT_TENSOR_FAILED[] = "构造输入张量失败：{}";
inline constexpr char RUN_FAILED[] = "推理失败：{}";
inline constexpr char OUTPUT_NOT_DENSE[] = "输出不是连续布局：{}";
// The kind of value the output is instead.
inline constexpr char OUTPUT_NOT_DENSE_KIND[] = "输出不是连续布局：the output is {}, not a dense tensor";
// The output's element type.
inline constexpr char OUTPUT_NOT_F32[] = "输出不是 f32：element type {}, expected FLOAT";

// Recognition (code "recognize_failed").
inline constexpr char DET_WITHOUT_OUTPUTS[] = "模型没有任何输出";
inline constexpr char DET_OUTPUT_SHAPE[] = "det 输出形状应为 [1,1,H,W]，实得 {}";  // the shape
inline constexpr char DET_MAP_SIZE[] = "det 概率图 {}×{} 与输入 {}×{} 不同尺寸";   // map h, w, input H, W
// Recogniser name, class count, every output's shape joined by " / ".
inline constexpr char CTC_OUTPUT_MISSING[] = "{} 的输出里没有 [1, T, {}] 形状的 CTC 张量；实得 {}";
inline constexpr char OUT_OF_MEMORY[] = "内存不足（{}）";
inline constexpr char INTERNAL_ERROR[] = "内部错误：{}";
inline constexpr char INTERNAL_ERROR_UNKNOWN[] = "内部错误：未知异常";

// Reading and decoding the image file.
inline constexpr char IMAGE_READ_FAILED[] = "读图 {} 失败：{}";  // path, reason
inline constexpr char IMAGE_EMPTY[] = "空图";
inline constexpr char PATH_WITH_NUL[] = "路径里含有 NUL 字节";
inline constexpr char IMAGE_FORMAT_UNSUPPORTED[] = "不支持的图片格式（按扩展名）";
inline constexpr char NOT_A_REGULAR_FILE[] = "不是普通文件";
inline constexpr char DECODED_TOO_LARGE[] = "解码后的像素数据需要 {} 字节，超过上限 {} 字节";
inline constexpr char DECODE_OVER_BUDGET[] = "解码需要同时占用 {} 字节内存，超过上限 {} 字节";
inline constexpr char BMP_NOT_BMP[] = "不是 BMP 文件";
inline constexpr char BMP_BAD_HEADER[] = "BMP 头无效";
inline constexpr char BMP_BAD_PIXEL_OFFSET[] = "BMP 的像素数据位置无效";
inline constexpr char BMP_BAD_PALETTE_SIZE[] = "BMP 的调色板大小无效";
inline constexpr char BMP_BAD_RLE_HEADER[] = "BMP 的 RLE 头无效";
inline constexpr char BMP_RLE_TOP_DOWN[] = "BMP 的 RLE 图不能自上而下存放";
inline constexpr char BMP_CUT_OFF[] = "BMP 像素数据不完整（文件被截断）";
inline constexpr char BMP_BAD_INDEX[] = "BMP 像素的调色板索引超出调色板";
inline constexpr char BMP_BAD_MASKS[] = "BMP 的位域掩码无效";
inline constexpr char BMP_COMPRESSION_UNSUPPORTED[] = "BMP 的压缩方式 {} 不受支持";  // the compression code
inline constexpr char JPEG_TOO_MANY_SCANS[] = "JPEG 的扫描数 {} 超过上限 {}";
inline constexpr char JPEG_SCAN_WORK_TOO_LARGE[] = "JPEG 的扫描数 {} 乘以像素数 {} 超过上限 {}";
inline constexpr char JPEG_DECODE_FAILED[] = "JPEG 解码失败";
inline constexpr char PNG_INIT_FAILED[] = "libpng 初始化失败";
// libpng's own text for a file that ends early: our reader says the same.
inline constexpr char PNG_READ_ERROR[] = "Read Error";
// libpng stopped anywhere but after the first IDAT chunk's length and type.
inline constexpr char PNG_CHUNK_LAYOUT[] = "unexpected chunk layout";
inline constexpr char PNG_DATA_MISSING[] = "PNG 图像数据不完整";
inline constexpr char PNG_DATA_EXTRA[] = "PNG 图像数据多于图像本身";
inline constexpr char PNG_DATA_DAMAGED[] = "PNG 图像数据损坏：{}";  // zlib's reason
inline constexpr char PNG_IDAT_CRC[] = "PNG 的 IDAT 块校验和（CRC）错误";
inline constexpr char PNG_BAD_CHUNK_LENGTH[] = "PNG 的块长度无效";
inline constexpr char PNG_BAD_FILTER[] = "PNG 的行过滤类型 {} 无效";  // the filter type byte
inline constexpr char PNG_BAD_INDEX[] = "PNG 像素的调色板索引超出调色板";
inline constexpr char TIFF_STRIP_MISSING[] = "TIFF 缺少第 {} 块像素数据";           // block number
inline constexpr char TIFF_STRIP_PAST_END[] = "TIFF 第 {} 块像素数据超出文件末尾";  // block number
inline constexpr char TIFF_BAD_PALETTE[] = "TIFF 调色板缺失或不受支持";
inline constexpr char TIFF_COLOUR_UNSUPPORTED[] = "TIFF 颜色模型不受支持";
inline constexpr char TIFF_READ_FAILED[] = "TIFF 数据读取失败";
inline constexpr char TIFF_INIT_FAILED[] = "libtiff 初始化失败";
inline constexpr char TIFF_OPEN_FAILED[] = "无法打开 TIFF 文件";
inline constexpr char TIFF_WITHOUT_SIZE[] = "TIFF 缺少图像尺寸";
inline constexpr char TIFF_BAD_SAMPLES[] = "TIFF 采样参数无效";
inline constexpr char TIFF_SIGNED_SAMPLES[] = "TIFF 的有符号整数采样不受支持";
inline constexpr char TIFF_COMPLEX_SAMPLES[] = "TIFF 的复数采样不受支持";
// Bits per sample.
inline constexpr char TIFF_FLOAT_SAMPLES[] = "TIFF 的 {} 位浮点采样不受支持（只解码 32 或 64 位的灰度和 RGB 图）";

}  // namespace msg

}  // namespace vorn::ocr
