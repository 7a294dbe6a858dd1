// The runtime binding in this process, against the stand-in runtime with
// pins chosen by each test.
#include "cvn-retrieval/native_runtime.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../tests/support/embed_standin/standin_model.hpp"
#include "support/embed_standin.hpp"
#include "support/temp_dir.hpp"

namespace cvn::retrieval {
namespace {

namespace fs = std::filesystem;

// What the stand-in was last given, read through a handle of our own (which
// also keeps its counters alive between loads).
struct StandinProbe {
  os::DynamicLibrary lib;
  explicit StandinProbe(const fs::path& path) : lib(*os::DynamicLibrary::open(path.string())) {}
  template <class R>
  R call(const char* name) const {
    return (*os::lookup<R (*)()>(lib, name))();
  }
  int threads() const { return call<std::int32_t>("cvn_standin_last_threads"); }
  int activation() const { return call<std::int32_t>("cvn_standin_last_activation"); }
  int overflow() const { return call<std::int32_t>("cvn_standin_last_overflow"); }
  std::string input() const { return call<const char*>("cvn_standin_last_input"); }
  long live() const { return call<long>("cvn_standin_live_handles"); }
};

std::string digest(const fs::path& p) { return *hash_file_sha256(p); }

// A small model of the given mode, pinned together with the given library.
struct Fixture {
  test::TempDir dir;
  fs::path model = dir / "embeddinggemma-2-text-270m.litertlm";
  std::string runtime_sha, model_sha;
  fs::path runtime;

  explicit Fixture(std::string_view mode = "ok", fs::path lib = test::standin_runtime()) : runtime(std::move(lib)) {
    EXPECT_TRUE(test::write_standin_model(model.string(), 4096, mode));
    runtime_sha = digest(runtime);
    model_sha = digest(model);
  }
  EmbeddingPins pins() const { return {runtime_sha, model_sha}; }
  Result<NativeEmbeddingRuntime> load(std::int32_t threads = 2) const {
    return load_native_embedding_runtime(runtime, model, threads, pins());
  }
};

void flip_byte(const fs::path& p, off_t at) {
  const int fd = ::open(p.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char c = 0;
  ASSERT_EQ(::pread(fd, &c, 1, at), 1);
  c ^= 0xff;
  ASSERT_EQ(::pwrite(fd, &c, 1, at), 1);
  ::close(fd);
}

EmbeddingInput text(std::string content, std::optional<std::string> title = std::nullopt,
                    TaskRole role = TaskRole::retrieval_document) {
  EmbeddingInput in;
  in.parts.push_back(InputPart::text(std::move(content), std::move(title)));
  in.role = role;
  return in;
}

TEST(NativeRuntimeLoad, ChecksBothFilesBeforeLoadingAnything) {
  Fixture f;
  auto missing = load_native_embedding_runtime(f.dir / "liblitert-lm.so", f.model, 2, f.pins());
  EXPECT_EQ(missing.error(), "No such file or directory");

  const fs::path lib_copy = f.dir / "liblitert-lm.so";
  fs::copy_file(f.runtime, lib_copy);
  flip_byte(lib_copy, 100);
  EXPECT_EQ(load_native_embedding_runtime(lib_copy, f.model, 2, f.pins()).error(),
            "Integrity verification failed for liblitert-lm.so. Reinstall this component.");

  flip_byte(f.model, 4000);
  EXPECT_EQ(f.load().error(),
            "Integrity verification failed for embeddinggemma-2-text-270m.litertlm. Reinstall this component.");

  // Without pins nothing verifies.
  EXPECT_EQ(load_native_embedding_runtime(f.runtime, f.model, 2, EmbeddingPins{}).error(),
            "Integrity verification failed for liblitert-lm.so. Reinstall this component.");
}

TEST(NativeRuntimeLoad, FailuresUndoWhatCameBefore) {
  StandinProbe probe(test::standin_runtime());
  const long before = probe.live();
  EXPECT_EQ(Fixture("null-settings").load().error(), kNoNativeSettings);
  EXPECT_EQ(Fixture("null-engine").load().error(), kNoNativeEngine);
  EXPECT_EQ(probe.live(), before);

  // The build without the options' delete fails after the engine exists:
  // the engine is deleted before the library goes.
  StandinProbe lacking(test::standin_runtime_lacking_symbol());
  const long lacking_before = lacking.live();
  auto r = Fixture("ok", test::standin_runtime_lacking_symbol()).load();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("litert_lm_embedding_options_delete"), std::string::npos) << r.error();
  EXPECT_EQ(lacking.live(), lacking_before);

  // A pinned file that is no library: the loader's own text.
  Fixture other;
  Fixture not_a_library("ok", other.model);
  const std::string text = not_a_library.load().error();
  EXPECT_TRUE(text.starts_with(kCannotLoadRuntime)) << text;
  EXPECT_GT(text.size(), kCannotLoadRuntime.size());
}

TEST(NativeRuntimeLoad, ThreadCountIsClampedToOneToEight) {
  StandinProbe probe(test::standin_runtime());
  Fixture f;
  for (auto [given, set] : {std::pair{0, 1}, {-5, 1}, {12, 8}, {3, 3}, {8, 8}}) {
    auto rt = f.load(given);
    ASSERT_TRUE(rt) << rt.error();
    EXPECT_EQ(probe.threads(), set) << given;
    EXPECT_EQ(probe.activation(), 0);
  }
}

TEST(NativeRuntimeEmbed, GivesTheModelTheTaskTextAndDeletesEveryHandle) {
  StandinProbe probe(test::standin_runtime());
  Fixture f;
  auto rt = f.load();
  ASSERT_TRUE(rt) << rt.error();
  const long loaded = probe.live();

  auto v = native_embed_text(*rt, text(" body ", "T"));
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->size(), 768u);
  EXPECT_EQ(probe.input(), "title: T | text: body");
  EXPECT_EQ(probe.overflow(), 2);
  EXPECT_EQ(probe.live(), loaded);
  // Deterministic: the same text gives the same values.
  EXPECT_EQ(*native_embed_text(*rt, text("body", "T")), *v);

  struct Case {
    const char* marker;
    std::string_view error;
  };
  for (const Case& c : {Case{"[[standin:null-response]]", kNativeFailed},
                        Case{"[[standin:size-1024]]", kBadNativeDimensions},
                        Case{"[[standin:null-values]]", kBadNativeDimensions}}) {
    EXPECT_EQ(native_embed_text(*rt, text(c.marker)).error(), c.error) << c.marker;
    EXPECT_EQ(probe.live(), loaded) << c.marker;
  }
}

TEST(NativeRuntimeEmbed, RefusesAnythingButOneTextPartBeforeTheRuntime) {
  StandinProbe probe(test::standin_runtime());
  Fixture f;
  auto rt = f.load();
  ASSERT_TRUE(rt);
  ASSERT_TRUE(native_embed_text(*rt, text("first")));
  auto two = text("a");
  two.parts.push_back(InputPart::text("b"));
  EmbeddingInput image;
  image.parts.push_back(InputPart::image("img"));
  EXPECT_EQ(native_embed_text(*rt, two).error(), kTextOnly);
  EXPECT_EQ(native_embed_text(*rt, image).error(), kTextOnly);
  EXPECT_EQ(native_embed_text(*rt, text("  ")).error(), kTextPart);
  EXPECT_EQ(probe.input(), "title: none | text: first");
}

}  // namespace
}  // namespace cvn::retrieval
