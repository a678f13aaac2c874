// The gdk-pixbuf loader as gdk-pixbuf itself runs it: from the build tree's
// loader cache, chosen through the shared MIME database or by type, reading
// whole files, streams and pieces. Every image is compared with what
// `spcconv --png` writes for the same bytes, decoded by libpng; an input the
// program refuses must give a GError.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/png_reader.h"
#include "tests/support/process.h"
#include "tests/support/spc_writer.h"

namespace {

const std::string kExamples = SPECTRUM512_EXAMPLES;
constexpr int kWidth = 320;
constexpr int kHeight = 200;

std::string example(const char* name) {
  return test_process::read_file(kExamples + "/" + name);
}

// What the program writes for `file`, as 8-bit RGB rows; empty when it
// refuses the file.
std::vector<std::uint8_t> program_image(const std::string& file) {
  test_process::options how;
  how.stdin_bytes = file;
  const auto run = test_process::run(SPCCONV_PROGRAM, {"--png"}, how);
  if (run.status != 0) return {};
  const png_reader::image png = png_reader::decode(run.out);
  EXPECT_EQ(png.width, static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(png.height, static_cast<std::uint32_t>(kHeight));
  return png.rgb;
}

// A pixbuf's pixels as 8-bit RGB rows without padding.
std::vector<std::uint8_t> pixels_of(GdkPixbuf* pixbuf) {
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), kWidth);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), kHeight);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
  std::vector<std::uint8_t> rgb;
  if (gdk_pixbuf_get_width(pixbuf) != kWidth || gdk_pixbuf_get_height(pixbuf) != kHeight ||
      gdk_pixbuf_get_n_channels(pixbuf) != 3) {
    return rgb;
  }
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (std::size_t row = 0; row < kHeight; ++row) {
    rgb.insert(rgb.end(), pixels + row * stride, pixels + row * stride + kWidth * 3);
  }
  return rgb;
}

// The first pixel that differs, for a readable failure.
std::string first_difference(const std::vector<std::uint8_t>& got,
                             const std::vector<std::uint8_t>& want) {
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
  }
  const auto at = std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  if (static_cast<std::size_t>(at) == got.size()) return "none";
  const auto pixel = at / 3;
  return "pixel (" + std::to_string(pixel % kWidth) + ", " + std::to_string(pixel / kWidth) + ")";
}

struct scratch {
  std::string dir = test_process::make_temp_dir();
  scratch() = default;
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  ~scratch() { std::filesystem::remove_all(dir); }
  std::string put(const std::string& name, const std::string& bytes) const {
    const std::string path = dir + "/" + name;
    test_process::write_file(path, bytes);
    return path;
  }
};

// How a program hands gdk-pixbuf the bytes.
enum class way {
  file,     // gdk_pixbuf_new_from_file: the module's whole-file load
  stream,   // gdk_pixbuf_new_from_stream: content sniffing, then pieces
  by_type,  // a loader for the MIME type, fed in pieces (eog does this)
  sniffed,  // a loader of no type, fed in pieces: the bytes choose it
};

struct load_result {
  GdkPixbuf* pixbuf = nullptr;
  std::string error;  // empty when there is a pixbuf
};

load_result load(way how, const std::string& path, const std::string& bytes, std::size_t piece,
                 const char* mime_type) {
  load_result result;
  GError* error = nullptr;
  switch (how) {
    case way::file:
      result.pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
      break;
    case way::stream: {
      GInputStream* stream = g_memory_input_stream_new_from_data(
          bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
      result.pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
      g_object_unref(stream);
      break;
    }
    case way::by_type:
    case way::sniffed: {
      GdkPixbufLoader* loader = how == way::by_type
                                    ? gdk_pixbuf_loader_new_with_mime_type(mime_type, &error)
                                    : gdk_pixbuf_loader_new();
      bool ok = loader != nullptr;
      for (std::size_t at = 0; ok && at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at),
                                     size, &error);
      }
      if (loader != nullptr) {
        ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
        if (ok) {
          result.pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
          if (result.pixbuf != nullptr) g_object_ref(result.pixbuf);
        }
        g_object_unref(loader);
      }
      if (ok && result.pixbuf == nullptr) result.error = "no pixbuf and no error";
      break;
    }
  }
  if (error != nullptr) {
    result.error = error->message;
    g_error_free(error);
    if (result.pixbuf != nullptr) {
      g_object_unref(result.pixbuf);
      result.pixbuf = nullptr;
    }
  } else if (result.pixbuf == nullptr && result.error.empty()) {
    result.error = "no pixbuf and no error";
  }
  return result;
}

std::string cut(const std::string& bytes, std::size_t length) {
  return bytes.substr(0, length);
}

std::string with_bitmap_size(std::string bytes, std::uint32_t size) {
  for (int i = 0; i < 4; ++i)
    bytes[4 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (24 - 8 * i));
  return bytes;
}

struct picture_case {
  const char* name;
  std::string file_name;  // its suffix tells the uncompressed form
  std::string bytes;
  bool program_reads;  // what the program does, stated, so that agreement is not vacuous
  // Whether the MIME database knows it by its first bytes or its name, so
  // that gdk-pixbuf picks the loader by itself; true unless said.
  bool recognised = true;
};

std::vector<picture_case> picture_cases() {
  const std::string sunset = example("sunset.spc");
  const std::string sunset_ste = example("sunset-ste.spc");
  const std::string random_ste =
      fixtures::as_string(spc_writer::write(fixtures::random_picture(7)));
  return {
      {"compressed example", "sunset.spc", sunset, true},
      {"uncompressed example", "sunset.spu", example("sunset.spu"), true},
      {"STE example, shown in the STE's colours", "sunset-ste.spc", sunset_ste, true},
      {"random colours, compressed", "random.spc", random_ste, true},
      {"random colours, uncompressed", "random.spu",
       fixtures::as_string(spc_writer::write_uncompressed(fixtures::random_picture(8))), true},
      {"cut short in its bitmap", "cut.spc", cut(sunset, 3000), true},
      {"cut short in its palettes", "cut-palettes.spc", cut(sunset, sunset.size() - 700), true},
      {"the header alone", "header.spc", cut(sunset, 12), true},
      {"a bitmap that does not match its header", "mismatch.spc", with_bitmap_size(sunset, 5000),
       true},
      // Its header is not the signature's (a bitmap_size of 65,536 or more),
      // and a .spc name is a certificate's: only a loader asked for by type
      // reads it.
      {"a header claiming the largest bitmap, cut short", "claims.spc",
       with_bitmap_size(cut(sunset, 40000), 0x7FFFFFFF), true, false},
      // The forms are told by content: a name says nothing.
      {"an uncompressed picture named .spc", "sunset-uncompressed.spc", example("sunset.spu"), true,
       false},
      {"a picture followed by 5 MB that is never read", "tail.spc",
       sunset + std::string(5 * 1024 * 1024, '\x5A'), true},
      {"empty", "empty.spc", "", false},
      {"one byte", "one.spu", "S", false},
      {"one byte short of the uncompressed form", "short.spu", std::string(51103, '\0'), false},
      {"too long for the uncompressed form", "long.spu", std::string(51300, '\0'), false},
      {"megabytes of zeros", "zeros.spu", std::string(3 * 1024 * 1024, '\0'), false},
  };
}

class pixbuf_loader : public testing::Test {
 protected:
  scratch files;
};

// Every way, every piece size, every picture: the same image as the
// program's, or an error where the program refuses.
TEST_F(pixbuf_loader, gives_the_programs_image_or_an_error) {
  for (const auto& c : picture_cases()) {
    const std::vector<std::uint8_t> want = program_image(c.bytes);
    ASSERT_EQ(!want.empty(), c.program_reads) << c.name;
    const std::string path = files.put(c.file_name, c.bytes);
    const bool compressed = c.bytes.size() >= 2 && c.bytes.compare(0, 2, "SP") == 0;
    const char* type = c.file_name.ends_with(".spu") ? "image/x-atari-spectrum512-uncompressed"
                                                     : "image/x-atari-spectrum512";
    struct attempt {
      way how;
      std::size_t piece;
    };
    std::vector<attempt> attempts = {
        {way::by_type, 1}, {way::by_type, 7}, {way::by_type, 4096}, {way::by_type, 1 << 20}};
    if (c.recognised) attempts.push_back({way::file, 0});
    // Without a name, only the compressed form's first bytes tell it.
    if (compressed && c.recognised) {
      attempts.push_back({way::stream, 0});
      attempts.push_back({way::sniffed, 4096});
    }
    for (const auto& a : attempts) {
      // Millions of tiny writes would prove nothing more.
      if (a.piece > 0 && a.piece < 4096 && c.bytes.size() > 200'000) continue;
      SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(static_cast<int>(a.how)) +
                   ", pieces of " + std::to_string(a.piece));
      load_result got = load(a.how, path, c.bytes, a.piece, type);
      if (want.empty()) {
        EXPECT_EQ(got.pixbuf, nullptr);
        EXPECT_FALSE(got.error.empty());
        continue;
      }
      ASSERT_NE(got.pixbuf, nullptr) << got.error;
      const std::vector<std::uint8_t> rgb = pixels_of(got.pixbuf);
      EXPECT_TRUE(rgb == want) << "first difference: " << first_difference(rgb, want);
      g_object_unref(got.pixbuf);
    }
  }
}

// What is not a picture, handed to the loader by name: each is refused, and
// the loader's refusal says what it is.
TEST_F(pixbuf_loader, refuses_what_is_no_picture) {
  const std::string png =
      test_process::run(SPCCONV_PROGRAM, {"--png", kExamples + "/sunset.spc"}).out;
  struct refusal {
    const char* name;
    std::string bytes;
    const char* said;  // a part of the GError's message
  };
  const std::vector<refusal> cases = {
      {"a PNG image", png, "Not a Spectrum 512 picture"},
      {"text", "hello, world\n", "Not a Spectrum 512 picture"},
      {"megabytes of zeros", std::string(8 * 1024 * 1024, '\0'), "longer than"},
      {"a header claiming a bitmap of megabytes, with them",
       with_bitmap_size(example("sunset.spc"), 0x7FFFFFFF) + std::string(6 * 1024 * 1024, 'x'),
       "claims more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("spectrum512", &error);
    ASSERT_NE(loader, nullptr) << error->message;
    bool ok = true;
    std::size_t written = 0;
    constexpr std::size_t kPiece = 64 * 1024;
    while (ok && written < c.bytes.size()) {
      const std::size_t size = std::min(kPiece, c.bytes.size() - written);
      ok = gdk_pixbuf_loader_write(
          loader, reinterpret_cast<const guchar*>(c.bytes.data() + written), size, &error);
      written += size;
    }
    if (ok)
      ok = gdk_pixbuf_loader_close(loader, &error);
    else
      gdk_pixbuf_loader_close(loader, nullptr);
    ASSERT_FALSE(ok);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    EXPECT_NE(std::string(error->message).find(c.said), std::string::npos) << error->message;
    // Refused as soon as it is too long, not after the whole input: no
    // viewer waits for gigabytes.
    EXPECT_LE(written, std::size_t{5 * 1024 * 1024});
    g_error_free(error);
    g_object_unref(loader);
  }
}

// What gdk-pixbuf tells of the format, which viewers use to list what they
// open and file dialogs to filter.
TEST_F(pixbuf_loader, describes_the_format) {
  gint width = 0;
  gint height = 0;
  const std::string path = files.put("sunset.spc", example("sunset.spc"));
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  ASSERT_NE(format, nullptr);
  gchar* name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(name, "spectrum512");
  g_free(name);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
  gchar** types = gdk_pixbuf_format_get_mime_types(format);
  gchar** suffixes = gdk_pixbuf_format_get_extensions(format);
  ASSERT_NE(types, nullptr);
  ASSERT_NE(suffixes, nullptr);
  const std::vector<std::string> type_list(types, types + g_strv_length(types));
  const std::vector<std::string> suffix_list(suffixes, suffixes + g_strv_length(suffixes));
  EXPECT_EQ(type_list, (std::vector<std::string>{"image/x-atari-spectrum512",
                                                 "image/x-atari-spectrum512-uncompressed"}));
  EXPECT_EQ(suffix_list, (std::vector<std::string>{"spc", "spu"}));
  g_strfreev(types);
  g_strfreev(suffixes);

  // Scaled on the way, as thumbnailers ask: the loader's image, shrunk.
  GError* error = nullptr;
  GdkPixbuf* small = gdk_pixbuf_new_from_file_at_scale(path.c_str(), 128, 128, TRUE, &error);
  ASSERT_NE(small, nullptr) << error->message;
  EXPECT_EQ(gdk_pixbuf_get_width(small), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(small), 80);
  g_object_unref(small);
}

}  // namespace

int main(int argc, char** argv) {
  // The build tree's loader and MIME database, and no user's.
  g_setenv("GDK_PIXBUF_MODULE_FILE", SPECTRUM512_PIXBUF_CACHE, TRUE);
  g_setenv("XDG_DATA_DIRS", SPECTRUM512_TEST_DATA ":/usr/share", TRUE);
  const scratch home;
  g_setenv("XDG_DATA_HOME", home.dir.c_str(), TRUE);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
