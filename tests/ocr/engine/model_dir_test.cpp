/*
 * Lays out a temporary models directory file by file and checks load_engine, load_recognizer and
 * join_path against it. Dir names what each of the five fixed file names holds, and lay_out writes
 * it. The tests then check what loading yields and which error comes first when several files are
 * broken. The cases show the order: detector network, recogniser network, its dictionary, class
 * count, detector warm-up, Korean dictionary, Korean warm-up.
 */
#include "ocr/engine/model_dir.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/runtime/support/onnx_nets.h"
#include "ocr/runtime/support/plan_probe.h"
#include "tests/support/temp_dir.h"

namespace vorn::ocr {
namespace {

// 26 letters: a recogniser of 27 classes matches them without a space.
const std::string kLetters = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\nq\nr\ns\nt\nu\nv\nw\nx\ny\nz\n";

// What one file of a models directory holds: absent, a network, or text.
struct File {
  std::optional<onnx::ModelProto> net;
  std::optional<std::string> text;
};
// Neither net nor text is set, so place writes nothing and the file is absent.
const File kAbsent{};
File net(onnx::ModelProto proto) { return File{std::move(proto), std::nullopt}; }
File text(std::string bytes) { return File{std::nullopt, std::move(bytes)}; }

struct Dir {
  // By default the directory holds a working detector, a 27-class recogniser and its letters, with
  // no Korean files.
  File det = net(test::darkness_detector());
  File rec = net(test::class_net(27, 1, 0.9f));
  File rec_dict = text(kLetters);
  File ko = kAbsent;
  File ko_dict = kAbsent;
};

// A File carrying both fields would be written twice under the same name, with the text written
// last.
void place(const test::TempDir& dir, const std::string& name, const File& file) {
  if (file.net) test::save_model(*file.net, dir.file(name));
  if (file.text) dir.write(name, *file.text);
}

void lay_out(const test::TempDir& dir, const Dir& d) {
  place(dir, "det.onnx", d.det);
  place(dir, "rec.onnx", d.rec);
  place(dir, "rec.dict.txt", d.rec_dict);
  place(dir, "rec-ko.onnx", d.ko);
  place(dir, "rec-ko.dict.txt", d.ko_dict);
}

TEST(ModelDirTest, LoadsEveryNetworkAndLeavesNoPlanCached) {
  for (const bool with_korean : {false, true}) {
    test::TempDir dir;
    Dir d;
    if (with_korean) {
      d.ko = net(test::class_net(28, 2, 0.9f));  // 26 letters and the space
      d.ko_dict = text(kLetters);
    }
    lay_out(dir, d);
    auto engine = load_engine(dir.path().string());
    ASSERT_TRUE(engine.ok()) << engine.error();
    EXPECT_EQ(engine->det.name(), "det");
    EXPECT_EQ(engine->rec.model.name(), "rec");
    EXPECT_EQ(engine->rec.vocab.classes(), 27u);
    EXPECT_FALSE(engine->rec.vocab.has_space);
    // Loading warms up the networks, as the warm-up errors below show, yet it must leave every
    // plan cache empty.
    EXPECT_TRUE(test::plans(engine->det).empty());
    EXPECT_TRUE(test::plans(engine->rec.model).empty());
    ASSERT_EQ(engine->korean.has_value(), with_korean);
    if (with_korean) {
      EXPECT_EQ(engine->korean->model.name(), "rec-ko");
      EXPECT_TRUE(engine->korean->vocab.has_space);
      EXPECT_TRUE(test::plans(engine->korean->model).empty());
    }
  }
}

TEST(ModelDirTest, FirstFailureInLoadingOrderIsReported) {
  struct Case {
    const char* what;
    Dir dir;
    std::string message;  // {dir} stands for the directory; a text ending in "：" is a prefix
  };
  const File no_plan = net(test::no_inputs_net());
  // Each Dir breaks the default in its named fields only, and the expected message shows which
  // check failed first. A net that cannot be planned passes loading and fails only at warm-up.
  const std::vector<Case> cases = {
      {"detector before the recogniser", {.det = kAbsent, .rec = kAbsent}, "加载 det（{dir}/det.onnx）失败："},
      {"recogniser network before its dictionary", {.rec = kAbsent, .rec_dict = kAbsent},
       "加载 rec（{dir}/rec.onnx）失败："},
      {"recogniser before the detector's warm-up", {.det = no_plan, .rec_dict = kAbsent},
       "读词表 {dir}/rec.dict.txt 失败：No such file or directory"},
      {"class count", {.rec = net(test::class_net(30, 1, 0.9f))},
       "rec 的输出末维 [30] 与词表 26 条对不上（应为 27 或 28）"},
      {"detector's warm-up before the Korean recogniser", {.det = no_plan, .ko = net(test::class_net(27, 1, 0.9f))},
       "det 热身失败：det 在 32×32 上构建计划失败："},
      {"Korean dictionary", {.ko = net(test::class_net(27, 1, 0.9f))},
       "读词表 {dir}/rec-ko.dict.txt 失败：No such file or directory"},
      {"Korean warm-up", {.ko = no_plan, .ko_dict = text(kLetters)},
       "rec-ko 热身失败：rec-ko 在 48×320 上构建计划失败："},
      {"no Korean network: its dictionary is not read", {.ko = kAbsent, .ko_dict = text("")}, ""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    lay_out(dir, c.dir);
    auto engine = load_engine(dir.path().string());
    if (c.message.empty()) {
      EXPECT_TRUE(engine.ok()) << c.what << ": " << engine.error();
      continue;
    }
    ASSERT_FALSE(engine.ok()) << c.what;
    std::string expected = c.message;
    // Five is the length of "{dir}", which is replaced by the real directory path.
    if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.path().string());
    // A prefix must match at position 0 and must be followed by some cause text.
    if (expected.ends_with("：")) {
      EXPECT_EQ(engine.error().rfind(expected, 0), 0u) << c.what << ": " << engine.error();
      EXPECT_GT(engine.error().size(), expected.size()) << c.what;
    } else {
      EXPECT_EQ(engine.error(), expected) << c.what;
    }
  }
}

TEST(ModelDirTest, RecogniserIsNamedByItsStemAndLeftWithoutPlans) {
  test::TempDir dir;
  test::save_model(test::class_net(28, 1, 0.9f), dir.file("other.onnx"));
  dir.write("other.dict.txt", kLetters);
  // A trailing slash on the directory must not double the separator in the path that is built.
  auto rec = load_recognizer(dir.path().string() + "/", "other");
  ASSERT_TRUE(rec.ok()) << rec.error();
  EXPECT_EQ(rec->model.name(), "other");
  EXPECT_TRUE(rec->vocab.has_space);
  EXPECT_EQ(rec->vocab.base_len, 26u);
  EXPECT_TRUE(test::plans(rec->model).empty());

  auto missing = load_recognizer(dir.path().string(), "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("加载 absent（" + dir.path().string() + "/absent.onnx）失败：", 0), 0u)
      << missing.error();
}

TEST(ModelDirTest, JoinPathAddsOneSlashOnlyWhereNoneEnds) {
  struct Case {
    std::string dir, file, joined;
  };
  const std::vector<Case> cases = {
      {"models", "det.onnx", "models/det.onnx"},
      {"models/", "det.onnx", "models/det.onnx"},
      {"/", "det.onnx", "/det.onnx"},
      {"", "det.onnx", "/det.onnx"},
      {"a//", "b", "a//b"},
  };
  // An empty directory yields a rooted path, and slashes already doubled in the directory are kept
  // as they are.
  for (const auto& c : cases) EXPECT_EQ(join_path(c.dir, c.file), c.joined) << c.dir;
}

}  // namespace
}  // namespace vorn::ocr
