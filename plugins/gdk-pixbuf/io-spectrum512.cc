// A gdk-pixbuf loader for Spectrum 512 pictures of the Atari ST, in both
// forms, through the spectrum512 library's C interface. gdk-pixbuf picks it
// by MIME type (the shared MIME database knows the compressed form by its
// first bytes, the uncompressed one by its .spu name) or by the compressed
// form's signature, given below as gdk-pixbuf's own pattern. Once picked,
// it tells the forms by content, as the library does, whatever the name.
// The image is the library's rendering in the picture's default reading, as
// `spcconv --png` writes it.
//
// The library decodes whole files, so the bytes that arrive in pieces are
// kept until the last one and decoded then: viewers that feed a loader in
// pieces see the whole picture at once, prepared and updated together.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>
#include <spectrum512.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plugins/picture_bytes.h"

namespace {

// Room for an uncompressed picture, and most compressed ones, at once.
constexpr std::size_t kFirstCapacity = 64 * 1024;

struct loader_context {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  guint8* bytes;
  std::size_t length;
  std::size_t capacity;
  // A piece was refused; nothing is decoded at the end.
  bool failed;
};

bool reserve(loader_context* context, std::size_t needed, GError** error) {
  if (needed <= context->capacity) return true;
  std::size_t capacity = context->capacity == 0 ? kFirstCapacity : context->capacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > picture_bytes::kLongestKept) capacity = picture_bytes::kLongestKept;
  auto* grown = static_cast<guint8*>(g_try_realloc(context->bytes, capacity));
  if (grown == nullptr) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "Not enough memory to hold a Spectrum 512 picture");
    return false;
  }
  context->bytes = grown;
  context->capacity = capacity;
  return true;
}

// Keeps the bytes of the next piece that the library can read.
bool keep(loader_context* context, const guint8* data, std::size_t size, GError** error) {
  while (size > 0) {
    const auto split = picture_bytes::next_split(context->bytes, context->length, size);
    switch (split.then) {
      case picture_bytes::rest::none:
        break;
      case picture_bytes::rest::unread:
        return true;
      case picture_bytes::rest::not_a_picture:
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "Not a Spectrum 512 picture: longer than an uncompressed one");
        return false;
      case picture_bytes::rest::too_long:
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "Spectrum 512 picture whose header claims more than %zu bytes of data",
                    picture_bytes::kLongestKept);
        return false;
    }
    if (!reserve(context, context->length + split.keep, error)) return false;
    std::memcpy(context->bytes + context->length, data, split.keep);
    context->length += split.keep;
    data += split.keep;
    size -= split.keep;
  }
  return true;
}

void set_status_error(int status, GError** error) {
  const int code = status == SPECTRUM512_OUT_OF_MEMORY   ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                   : status == SPECTRUM512_NOT_A_PICTURE ? GDK_PIXBUF_ERROR_CORRUPT_IMAGE
                                                         : GDK_PIXBUF_ERROR_FAILED;
  if (status == SPECTRUM512_NOT_A_PICTURE) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code,
                        "Not a Spectrum 512 picture: neither form's signature nor length");
  } else {
    g_set_error(error, GDK_PIXBUF_ERROR, code, "Cannot read the Spectrum 512 picture: %s",
                spectrum512_status_text(status));
  }
}

// The picture as an image, or null with `error` set. `*wanted` is false when
// the size function asked for no pixels (gdk_pixbuf_get_file_info does,
// once it has the size): then there is no image and no error.
GdkPixbuf* decode(const loader_context* context, bool* wanted, GError** error) {
  *wanted = true;
  spectrum512_picture* picture = nullptr;
  int status = spectrum512_decode(context->bytes, context->length, &picture, nullptr);
  if (status != SPECTRUM512_OK) {
    set_status_error(status, error);
    return nullptr;
  }
  int width = SPECTRUM512_WIDTH;
  int height = SPECTRUM512_HEIGHT;
  if (context->size_func != nullptr) {
    context->size_func(&width, &height, context->user_data);
    if (width == 0 || height == 0) {
      spectrum512_free(picture);
      *wanted = false;
      return nullptr;
    }
  }
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, SPECTRUM512_WIDTH, SPECTRUM512_HEIGHT);
  if (pixbuf == nullptr) {
    spectrum512_free(picture);
    set_status_error(SPECTRUM512_OUT_OF_MEMORY, error);
    return nullptr;
  }
  guint pixel_bytes = 0;
  guchar* pixels = gdk_pixbuf_get_pixels_with_length(pixbuf, &pixel_bytes);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // The rows go where gdk-pixbuf keeps them, `stride` apart; the library
  // checks that they fit the pixbuf's bytes.
  status = stride > 0 ? spectrum512_render_into(picture, spectrum512_default_reading(picture),
                                                SPECTRUM512_LAYOUT_RGB, pixels,
                                                static_cast<std::size_t>(stride), pixel_bytes)
                      : SPECTRUM512_BUFFER_TOO_SMALL;
  spectrum512_free(picture);
  if (status != SPECTRUM512_OK) {
    g_object_unref(pixbuf);
    set_status_error(status, error);
    return nullptr;
  }
  return pixbuf;
}

void free_context(loader_context* context) {
  g_free(context->bytes);
  g_free(context);
}

gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                    GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  auto* context = static_cast<loader_context*>(g_try_malloc0(sizeof(loader_context)));
  if (context == nullptr) {
    set_status_error(SPECTRUM512_OUT_OF_MEMORY, error);
    return nullptr;
  }
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  return context;
}

gboolean load_increment(gpointer data, const guchar* buffer, guint size, GError** error) {
  auto* context = static_cast<loader_context*>(data);
  if (context->failed) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "Spectrum 512 picture: loading has failed already");
    return FALSE;
  }
  if (!keep(context, buffer, size, error)) {
    context->failed = true;
    return FALSE;
  }
  return TRUE;
}

gboolean stop_load(gpointer data, GError** error) {
  auto* context = static_cast<loader_context*>(data);
  if (context->failed) {
    free_context(context);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "Spectrum 512 picture: loading has failed");
    return FALSE;
  }
  bool wanted = true;
  GdkPixbuf* pixbuf = decode(context, &wanted, error);
  if (pixbuf != nullptr) {
    if (context->prepared_func != nullptr) {
      context->prepared_func(pixbuf, nullptr, context->user_data);
    }
    if (context->updated_func != nullptr) {
      context->updated_func(pixbuf, 0, 0, SPECTRUM512_WIDTH, SPECTRUM512_HEIGHT,
                            context->user_data);
    }
    g_object_unref(pixbuf);
  }
  free_context(context);
  return pixbuf != nullptr || !wanted;
}

GdkPixbuf* load(FILE* file, GError** error) {
  loader_context context{};
  guint8 chunk[16 * 1024];
  bool kept = true;
  while (kept && !picture_bytes::all_kept(context.bytes, context.length)) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got == 0) break;
    kept = keep(&context, chunk, got, error);
  }
  GdkPixbuf* pixbuf = nullptr;
  if (kept && std::ferror(file)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "Spectrum 512 picture: error reading the file");
  } else if (kept) {
    bool wanted = true;
    pixbuf = decode(&context, &wanted, error);
  }
  g_free(context.bytes);
  return pixbuf;
}

// gdk-pixbuf's format record takes mutable strings.
char format_name[] = "spectrum512";
char format_description[] = "Atari ST Spectrum 512 picture";
char format_license[] = "MIT";
char mime_compressed[] = "image/x-atari-spectrum512";
char mime_uncompressed[] = "image/x-atari-spectrum512-uncompressed";
char extension_compressed[] = "spc";
char extension_uncompressed[] = "spu";
char* mime_types[] = {mime_compressed, mime_uncompressed, nullptr};
char* extensions[] = {extension_compressed, extension_uncompressed, nullptr};
// The compressed form's first ten bytes as the MIME database knows them:
// "SP", two reserved zero bytes, and bitmap_size and palette_size whose
// high halves are zero. In a mask, ' ' is a byte as given, 'z' a zero byte
// and 'x' any byte. The uncompressed form has no signature.
char signature_prefix[] = "SPzzzzxxzz";
char signature_mask[] = "  zzzzxxzz";
GdkPixbufModulePattern signature[] = {{signature_prefix, signature_mask, 100},
                                      {nullptr, nullptr, 0}};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = load;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  info->name = format_name;
  info->signature = signature;
  info->domain = nullptr;
  info->description = format_description;
  info->mime_types = mime_types;
  info->extensions = extensions;
  // The library keeps no global state, and neither does the loader.
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = format_license;
}
}
