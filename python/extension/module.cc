// spectrum512._spectrum512: the compiled half of the Python package, a thin
// layer on the library's C interface. The library's own sources are built
// into this module, so that it needs no libspectrum512 on the system.
//
// Every call checks its Python arguments, drops the interpreter's lock while
// the library works on memory the call holds, and turns a status into an
// exception: spectrum512.Error (a ValueError) with the library's or the
// program's words, MemoryError for a lack of memory.
#include <Python.h>
#include <spectrum512/spectrum512.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr Py_ssize_t kRowBytes = SPECTRUM512_ROW_BYTES;
constexpr Py_ssize_t kRgbBytes = SPECTRUM512_RGB_BYTES;
constexpr Py_ssize_t kRgb = 3;
constexpr Py_ssize_t kRgba = 4;
constexpr unsigned kFullIntensity = 255;
// Rows that Pillow shows as its own: 4 bytes a pixel, the layout of its RGB
// images' memory.
constexpr Py_ssize_t kPillowRowBytes = SPECTRUM512_WIDTH * 4;
constexpr Py_ssize_t kPillowBytes = kPillowRowBytes * SPECTRUM512_HEIGHT;
// How many freed rows a module keeps for the next pictures: a viewer's few
// at a time, a megabyte at most.
constexpr std::size_t kKeptRows = 4;
using pillow_rows = std::array<std::uint8_t, kPillowBytes>;

// The module's state: its exception type and its picture type, so that
// several interpreters in one process each have their own.
struct module_state {
  PyObject* error;
  PyTypeObject* picture_type;
  PyTypeObject* rows_type;
  // Rows given back by pictures Pillow no longer shows, for the next ones.
  std::array<pillow_rows*, kKeptRows> kept;
  std::size_t kept_count;
};

module_state* state_of(PyObject* module) {
  return static_cast<module_state*>(PyModule_GetState(module));
}

// A name a Python caller gives, and the library's value for it.
struct named_value {
  const char* name;
  int value;
};

constexpr std::array<named_value, 2> kReadings = {{
    {"st", SPECTRUM512_ST},
    {"ste", SPECTRUM512_STE},
}};
// The program's names of the forms are its file names' suffixes; a
// picture's .form names them too.
constexpr std::array<named_value, 4> kForms = {{
    {"spc", SPECTRUM512_COMPRESSED},
    {"spu", SPECTRUM512_UNCOMPRESSED},
    {"compressed", SPECTRUM512_COMPRESSED},
    {"uncompressed", SPECTRUM512_UNCOMPRESSED},
}};
// The program's names, in its order. A kind that this library's encoder
// refuses is no choice: it is left out of what an error offers.
constexpr std::array<named_value, 4> kDithers = {{
    {"best", SPECTRUM512_DITHER_BEST},
    {"none", SPECTRUM512_DITHER_NONE},
    {"diffusion", SPECTRUM512_DITHER_DIFFUSION},
    {"ordered", SPECTRUM512_DITHER_ORDERED},
}};
constexpr std::array<const char*, 2> kFormNames = {"compressed", "uncompressed"};
constexpr std::array<const char*, 2> kReadingNames = {"st", "ste"};

// The program's warnings for a picture that decodes with a fault, with "the
// input" where the program names its file (README, "Messages").
const char* warning_text(int outcome) {
  switch (outcome) {
    case SPECTRUM512_ENDED_EARLY:
      return "the input ends early; the picture is incomplete";
    case SPECTRUM512_BITMAP_MISMATCH:
      return "the input: its bitmap does not match its header; the picture may be damaged or of "
             "another kind";
    default:
      return nullptr;
  }
}

// Sets the exception for a status that is not SPECTRUM512_OK.
PyObject* raise_status(PyObject* module, int status) {
  if (status == SPECTRUM512_OUT_OF_MEMORY) return PyErr_NoMemory();
  PyErr_SetString(state_of(module)->error, spectrum512_status_text(status));
  return nullptr;
}

// The text of a str argument; sets TypeError for anything else.
bool text_of(PyObject* text, const char* what, std::string_view& name) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "the %s must be a str, not %.200s", what, Py_TYPE(text)->tp_name);
    return false;
  }
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &length);
  if (utf8 == nullptr) return false;
  name = std::string_view(utf8, static_cast<std::size_t>(length));
  return true;
}

// Finds `text`'s value in `table`; on failure sets Error as the program
// words it ("invalid dither method 'x': use best or none") and returns false.
template <std::size_t N>
bool look_up(PyObject* module, PyObject* text, const std::array<named_value, N>& table,
             const char* what, const char* choices, int& value) {
  std::string_view name;
  if (!text_of(text, what, name)) return false;
  for (const named_value& entry : table) {
    if (name == entry.name) {
      value = entry.value;
      return true;
    }
  }
  PyErr_Format(state_of(module)->error, "invalid %s %R: use %s", what, text, choices);
  return false;
}

// A decoded picture. Its pixels are an immutable bytes object, rendered
// once, that .rgb hands out and the buffer protocol shows as (height,
// width, 3) bytes, so that numpy.asarray() copies nothing.
struct picture_object {
  PyObject ob_base;
  // Null until first asked for in a picture decoded for a caller that
  // renders it into rows of its own (_render_into); `decoded` is kept
  // until then.
  PyObject* rgb;
  spectrum512_picture* decoded;
  // Calls rendering `decoded` without the lock, which it outlives.
  int renders;
  int form;
  int reading;
  int outcome;
  // The buffer's shape and strides, which a view points into.
  std::array<Py_ssize_t, 3> shape;
  std::array<Py_ssize_t, 3> strides;
};

picture_object* as_picture(PyObject* object) {
  return reinterpret_cast<picture_object*>(object);
}

int picture_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return 0;
}

void picture_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  picture_object* picture = as_picture(self);
  Py_CLEAR(picture->rgb);
  spectrum512_free(picture->decoded);
  picture->decoded = nullptr;
  type->tp_free(self);
  Py_DECREF(type);
}

// Renders a kept picture into `pixels`, laid out as `layout`, rows `stride`
// bytes apart.
int render(const picture_object* picture, int layout, std::uint8_t* pixels, std::size_t stride,
           std::size_t size) {
  return spectrum512_render_into(picture->decoded, picture->reading, layout, pixels, stride, size);
}

// The picture's pixels as bytes, rendered now if they were not yet. The
// lock stays held, so that no other thread sees them half made.
PyObject* rendered(PyObject* self) {
  picture_object* picture = as_picture(self);
  if (picture->rgb != nullptr) return picture->rgb;
  PyObject* rgb = PyBytes_FromStringAndSize(nullptr, kRgbBytes);
  if (rgb == nullptr) return nullptr;
  const int status =
      render(picture, SPECTRUM512_LAYOUT_RGB,
             reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(rgb)), kRowBytes, kRgbBytes);
  if (status != SPECTRUM512_OK) {
    Py_DECREF(rgb);
    PyErr_SetString(PyExc_SystemError, spectrum512_status_text(status));
    return nullptr;
  }
  picture->rgb = rgb;
  if (picture->renders == 0) {
    spectrum512_free(picture->decoded);
    picture->decoded = nullptr;
  }
  return rgb;
}

int picture_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  view->obj = nullptr;
  if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
    PyErr_SetString(PyExc_BufferError, "a picture's pixels are read-only");
    return -1;
  }
  // Rows one after another: C order, never Fortran's.
  if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS) {
    PyErr_SetString(PyExc_BufferError, "a picture's pixels are in C order");
    return -1;
  }
  PyObject* rgb = rendered(self);
  if (rgb == nullptr) return -1;
  picture_object* picture = as_picture(self);
  view->buf = PyBytes_AS_STRING(rgb);
  view->obj = Py_NewRef(self);
  view->len = kRgbBytes;
  view->readonly = 1;
  view->itemsize = 1;
  view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>("B") : nullptr;
  const bool shaped = (flags & PyBUF_ND) == PyBUF_ND;
  view->ndim = shaped ? 3 : 1;
  view->shape = shaped ? picture->shape.data() : nullptr;
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? picture->strides.data() : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

PyObject* picture_width(PyObject*, void*) {
  return PyLong_FromLong(SPECTRUM512_WIDTH);
}
PyObject* picture_height(PyObject*, void*) {
  return PyLong_FromLong(SPECTRUM512_HEIGHT);
}
PyObject* picture_form(PyObject* self, void*) {
  return PyUnicode_FromString(kFormNames[static_cast<std::size_t>(as_picture(self)->form)]);
}
PyObject* picture_reading(PyObject* self, void*) {
  return PyUnicode_FromString(kReadingNames[static_cast<std::size_t>(as_picture(self)->reading)]);
}
PyObject* picture_rgb(PyObject* self, void*) {
  return Py_XNewRef(rendered(self));
}
PyObject* picture_warning(PyObject* self, void*) {
  const char* text = warning_text(as_picture(self)->outcome);
  if (text == nullptr) Py_RETURN_NONE;
  return PyUnicode_FromString(text);
}

PyObject* picture_repr(PyObject* self) {
  const picture_object* picture = as_picture(self);
  return PyUnicode_FromFormat("<spectrum512.Picture %s, read as the %s, %dx%d%s>",
                              kFormNames[static_cast<std::size_t>(picture->form)],
                              picture->reading == SPECTRUM512_STE ? "STE" : "ST", SPECTRUM512_WIDTH,
                              SPECTRUM512_HEIGHT,
                              picture->outcome == SPECTRUM512_COMPLETE ? "" : ", with a warning");
}

std::array<PyGetSetDef, 7> picture_getset = {{
    {"width", picture_width, nullptr, "The picture's width in pixels: always 320.", nullptr},
    {"height", picture_height, nullptr, "The picture's height in pixels: always 200.", nullptr},
    {"form", picture_form, nullptr,
     "The form the picture was stored in: 'compressed' (.spc) or 'uncompressed' (.spu).", nullptr},
    {"reading", picture_reading, nullptr,
     "How the colour words were read: 'st' (3 bits a channel) or 'ste' (4 bits).", nullptr},
    {"rgb", picture_rgb, nullptr,
     "The pixels as bytes: 8-bit red, green and blue a pixel, 960 bytes a row, rows top to "
     "bottom (192,000 bytes), the samples spcconv --png writes.",
     nullptr},
    {"warning", picture_warning, nullptr,
     "None, or for a picture cut short or damaged the warning spcconv gives; the picture is "
     "then drawn as far as its data goes.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
}};

const char picture_doc[] =
    "A decoded Spectrum 512 picture, as spectrum512.decode() returns it.\n\n"
    "Its pixels are .rgb; the buffer protocol shows the same bytes, read-only, as a\n"
    "(height, width, 3) array of bytes, so numpy.asarray(picture) is a uint8 array\n"
    "that shares them. Pictures are made only by decode().";

std::array<PyType_Slot, 7> picture_slots = {{
    {Py_tp_dealloc, reinterpret_cast<void*>(picture_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(picture_traverse)},
    {Py_tp_repr, reinterpret_cast<void*>(picture_repr)},
    {Py_tp_getset, picture_getset.data()},
    {Py_tp_doc, const_cast<char*>(picture_doc)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(picture_getbuffer)},
    {0, nullptr},
}};

PyType_Spec picture_spec = {
    "spectrum512.Picture",
    sizeof(picture_object),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION |
        Py_TPFLAGS_IMMUTABLETYPE,
    picture_slots.data(),
};

// The rows of one picture that Pillow shows without a copy of its own, 4
// bytes a pixel (red, green, blue, 255), as its RGB images lie in memory.
// Fresh memory for every picture costs more than decoding it, so rows that
// are given back are kept for the next picture (kKeptRows of them). Pillow's
// decoders take only a buffer that cannot be resized, as these are.
struct rows_object {
  PyObject ob_base;
  pillow_rows* pixels;
};

rows_object* as_rows(PyObject* object) {
  return reinterpret_cast<rows_object*>(object);
}

module_state* rows_state(PyTypeObject* type) {
  return static_cast<module_state*>(PyType_GetModuleState(type));
}

PyObject* rows_new(PyTypeObject* type, PyObject* args, PyObject* keywords) {
  if (PyTuple_GET_SIZE(args) != 0 || (keywords != nullptr && PyDict_GET_SIZE(keywords) != 0)) {
    PyErr_SetString(PyExc_TypeError, "_Rows() takes no arguments");
    return nullptr;
  }
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  module_state* state = rows_state(type);
  if (state != nullptr && state->kept_count > 0) {
    as_rows(object)->pixels = state->kept[--state->kept_count];
  } else {
    as_rows(object)->pixels = new (std::nothrow) pillow_rows;
  }
  if (as_rows(object)->pixels == nullptr) {
    Py_DECREF(object);
    return PyErr_NoMemory();
  }
  return object;
}

void rows_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  pillow_rows* pixels = as_rows(self)->pixels;
  module_state* state = rows_state(type);
  if (pixels != nullptr && state != nullptr && state->kept_count < kKeptRows) {
    state->kept[state->kept_count++] = pixels;
  } else {
    delete pixels;
  }
  type->tp_free(self);
  Py_DECREF(type);
}

int rows_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  return PyBuffer_FillInfo(view, self, as_rows(self)->pixels->data(), kPillowBytes, 0, flags);
}

std::array<PyType_Slot, 5> rows_slots = {{
    {Py_tp_new, reinterpret_cast<void*>(rows_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(rows_dealloc)},
    {Py_tp_doc, const_cast<char*>("Rows a picture is rendered into by _render_into() for Pillow: "
                                  "256,000 bytes, 4 a pixel.")},
    {Py_bf_getbuffer, reinterpret_cast<void*>(rows_getbuffer)},
    {0, nullptr},
}};

PyType_Spec rows_spec = {
    "spectrum512._Rows", sizeof(rows_object), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    rows_slots.data(),
};

// A buffer held for the length of a call.
struct held_buffer {
  Py_buffer view{};
  bool held = false;
  held_buffer() = default;
  held_buffer(const held_buffer&) = delete;
  held_buffer& operator=(const held_buffer&) = delete;
  ~held_buffer() {
    if (held) PyBuffer_Release(&view);
  }
  bool get(PyObject* object, int flags) {
    held = PyObject_GetBuffer(object, &view, flags) == 0;
    return held;
  }
};

// What the library makes, freed on every way out.
struct picture_deleter {
  void operator()(spectrum512_picture* picture) const { spectrum512_free(picture); }
};
using owned_picture = std::unique_ptr<spectrum512_picture, picture_deleter>;
struct encoder_deleter {
  void operator()(spectrum512_encoder* encoder) const { spectrum512_encoder_free(encoder); }
};
using owned_encoder = std::unique_ptr<spectrum512_encoder, encoder_deleter>;

// Parses decode()'s arguments: the data's buffer, the reading asked for
// (-1 for the picture's own) and strict.
bool decode_arguments(PyObject* module, PyObject* args, PyObject* keywords, const char* format,
                      held_buffer& bytes, int& reading, int& strict) {
  static const char* keyword_names[] = {"data", "reading", "strict", nullptr};
  PyObject* data = nullptr;
  PyObject* reading_name = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, keywords, format, const_cast<char**>(keyword_names), &data,
                                   &reading_name, &strict)) {
    return false;
  }
  reading = -1;
  if (reading_name != Py_None &&
      !look_up(module, reading_name, kReadings, "reading", "st or ste", reading)) {
    return false;
  }
  return bytes.get(data, PyBUF_SIMPLE);
}

// A picture object for what the library decoded; takes `rgb` (which may be
// null) and `decoded`.
PyObject* new_picture(PyObject* module, PyObject* rgb, owned_picture decoded,
                      const spectrum512_decode_info& info, int reading) {
  PyObject* object = PyType_GenericAlloc(state_of(module)->picture_type, 0);
  if (object == nullptr) {
    Py_XDECREF(rgb);
    return nullptr;
  }
  picture_object* made = as_picture(object);
  made->rgb = rgb;
  made->decoded = decoded.release();
  made->form = info.form;
  made->reading = reading;
  made->outcome = info.outcome;
  made->shape = {SPECTRUM512_HEIGHT, SPECTRUM512_WIDTH, kRgb};
  made->strides = {kRowBytes, kRgb, 1};
  return object;
}

const char decode_doc[] =
    "decode(data, reading=None, strict=False)\n--\n\n"
    "Decode a Spectrum 512 picture, either form, from the bytes of its file.\n\n"
    "data is any bytes-like object: the whole file. reading is None for the picture's\n"
    "default reading (the STE's when it stores STE colours, as spcconv --png reads it),\n"
    "or 'st' or 'ste' to force one. A picture cut short or damaged is decoded as far\n"
    "as it goes, with its .warning set; with strict=True it raises Error instead.\n"
    "Raises Error for bytes that are not a Spectrum picture.";

PyObject* decode(PyObject* module, PyObject* args, PyObject* keywords) {
  held_buffer bytes;
  int reading = -1;
  int strict = 0;
  if (!decode_arguments(module, args, keywords, "O|Op:decode", bytes, reading, strict)) {
    return nullptr;
  }
  // The pixels' bytes object is made first, so that the library's work,
  // decoding and rendering, runs in one stretch without the lock.
  PyObject* rgb = PyBytes_FromStringAndSize(nullptr, kRgbBytes);
  if (rgb == nullptr) return nullptr;
  spectrum512_decode_info info{};
  int status = SPECTRUM512_OK;
  bool refused = false;
  Py_BEGIN_ALLOW_THREADS;
  spectrum512_picture* decoded = nullptr;
  status =
      spectrum512_decode(bytes.view.buf, static_cast<std::size_t>(bytes.view.len), &decoded, &info);
  const owned_picture picture(decoded);
  refused = status == SPECTRUM512_OK && strict && info.outcome != SPECTRUM512_COMPLETE;
  if (status == SPECTRUM512_OK && !refused) {
    if (reading < 0) reading = spectrum512_default_reading(picture.get());
    status = spectrum512_render_into(picture.get(), reading, SPECTRUM512_LAYOUT_RGB,
                                     reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(rgb)),
                                     kRowBytes, kRgbBytes);
  }
  Py_END_ALLOW_THREADS;
  if (status != SPECTRUM512_OK || refused) {
    Py_DECREF(rgb);
    if (status != SPECTRUM512_OK) return raise_status(module, status);
    PyErr_SetString(state_of(module)->error, warning_text(info.outcome));
    return nullptr;
  }
  return new_picture(module, rgb, nullptr, info, reading);
}

const char decode_unrendered_doc[] =
    "_decode_unrendered(data, reading=None)\n--\n\n"
    "As decode(), for a caller that renders the picture into rows of its own with\n"
    "_render_into(): the pixels are not rendered yet.";

PyObject* decode_unrendered(PyObject* module, PyObject* args, PyObject* keywords) {
  held_buffer bytes;
  int reading = -1;
  int strict = 0;
  if (!decode_arguments(module, args, keywords, "O|O:_decode_unrendered", bytes, reading, strict)) {
    return nullptr;
  }
  spectrum512_decode_info info{};
  int status = SPECTRUM512_OK;
  spectrum512_picture* decoded = nullptr;
  Py_BEGIN_ALLOW_THREADS;
  status =
      spectrum512_decode(bytes.view.buf, static_cast<std::size_t>(bytes.view.len), &decoded, &info);
  Py_END_ALLOW_THREADS;
  owned_picture picture(decoded);
  if (status != SPECTRUM512_OK) return raise_status(module, status);
  if (reading < 0) reading = spectrum512_default_reading(picture.get());
  return new_picture(module, nullptr, std::move(picture), info, reading);
}

const char render_into_doc[] =
    "_render_into(picture, rows)\n--\n\n"
    "Render a picture from _decode_unrendered() into rows, a _Rows: 4 bytes a pixel,\n"
    "red, green, blue and 255, 1,280 bytes a row.";

PyObject* render_into(PyObject* module, PyObject* const* args, Py_ssize_t count) {
  if (count != 2) {
    PyErr_Format(PyExc_TypeError, "_render_into() takes 2 arguments (%zd given)", count);
    return nullptr;
  }
  if (!PyObject_TypeCheck(args[0], state_of(module)->picture_type) ||
      !PyObject_TypeCheck(args[1], state_of(module)->rows_type)) {
    PyErr_SetString(PyExc_TypeError, "_render_into() renders a spectrum512.Picture into _Rows");
    return nullptr;
  }
  // Held, so that the rows outlive the call.
  held_buffer pixels;
  if (!pixels.get(args[1], PyBUF_WRITABLE)) return nullptr;
  // The caller holds the picture for the call, and `renders` keeps its
  // decoded picture until the call is done.
  picture_object* picture = as_picture(args[0]);
  if (picture->decoded == nullptr) {
    PyErr_SetString(PyExc_ValueError, "_render_into() renders a picture from _decode_unrendered()");
    return nullptr;
  }
  int status = SPECTRUM512_OK;
  ++picture->renders;
  Py_BEGIN_ALLOW_THREADS;
  status = render(picture, SPECTRUM512_LAYOUT_RGBA, static_cast<std::uint8_t*>(pixels.view.buf),
                  kPillowRowBytes, static_cast<std::size_t>(pixels.view.len));
  Py_END_ALLOW_THREADS;
  --picture->renders;
  if (status != SPECTRUM512_OK) return raise_status(module, status);
  Py_RETURN_NONE;
}

const char identify_doc[] =
    "identify(data)\n--\n\n"
    "Tell the form of the picture in data, the bytes of a whole file, by its content as\n"
    "spcconv does: 'compressed', 'uncompressed', or None when it is not a Spectrum\n"
    "picture.";

PyObject* identify(PyObject* module, PyObject* data) {
  held_buffer bytes;
  if (!bytes.get(data, PyBUF_SIMPLE)) return nullptr;
  spectrum512_identity identity{};
  const int status =
      spectrum512_identify(bytes.view.buf, static_cast<std::size_t>(bytes.view.len), &identity);
  if (status != SPECTRUM512_OK) return raise_status(module, status);
  // A whole file too short to tell is not a picture.
  if (identity.kind != SPECTRUM512_KIND_COMPRESSED &&
      identity.kind != SPECTRUM512_KIND_UNCOMPRESSED) {
    Py_RETURN_NONE;
  }
  return PyUnicode_FromString(kFormNames[static_cast<std::size_t>(identity.kind)]);
}

const char identify_start_doc[] =
    "_identify_start(start)\n--\n\n"
    "What the first bytes of a file, start, tell: (kind, readable), kind 'compressed',\n"
    "'uncompressed', 'more' (too few bytes to tell) or None, and readable the most bytes\n"
    "of the file that decoding can read.";

PyObject* identify_start(PyObject* module, PyObject* start) {
  held_buffer bytes;
  if (!bytes.get(start, PyBUF_SIMPLE)) return nullptr;
  spectrum512_identity identity{};
  const int status =
      spectrum512_identify(bytes.view.buf, static_cast<std::size_t>(bytes.view.len), &identity);
  if (status != SPECTRUM512_OK) return raise_status(module, status);
  const char* kind = nullptr;
  switch (identity.kind) {
    case SPECTRUM512_KIND_COMPRESSED:
    case SPECTRUM512_KIND_UNCOMPRESSED:
      kind = kFormNames[static_cast<std::size_t>(identity.kind)];
      break;
    case SPECTRUM512_KIND_NEED_MORE:
      kind = "more";
      break;
    default:
      break;
  }
  return Py_BuildValue("(zn)", kind, static_cast<Py_ssize_t>(identity.readable));
}

// Lays RGBA rows over black into RGB rows, as the program reads a PNG image
// with transparency: each sample times its alpha, rounded.
bool over_black(const std::uint8_t* rgba, std::size_t width, std::size_t height, std::size_t stride,
                std::vector<std::uint8_t>& rgb) {
  try {
    rgb.resize(width * height * kRgb);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* from = rgba + y * stride;
    std::uint8_t* to = rgb.data() + y * width * kRgb;
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned alpha = from[kRgba * x + kRgb];
      for (std::size_t k = 0; k < kRgb; ++k) {
        to[kRgb * x + k] = static_cast<std::uint8_t>(
            (from[kRgba * x + k] * alpha + kFullIntensity / 2) / kFullIntensity);
      }
    }
  }
  return true;
}

// The dither kinds this library's encoder takes, as the program's usage
// lists them: "best or none", "best, none or ordered".
std::string dither_choices(spectrum512_encoder* encoder) {
  std::vector<const char*> taken;
  for (const named_value& entry : kDithers) {
    if (spectrum512_encoder_set(encoder, SPECTRUM512_OPTION_DITHER, entry.value) ==
        SPECTRUM512_OK) {
      taken.push_back(entry.name);
    }
  }
  std::string choices;
  for (std::size_t k = 0; k < taken.size(); ++k) {
    if (k > 0) choices += k + 1 == taken.size() ? " or " : ", ";
    choices += taken[k];
  }
  return choices;
}

// Sets the encoder's dither kind by its name; sets Error and returns false
// for a name it does not take.
bool set_dither(PyObject* module, spectrum512_encoder* encoder, PyObject* name_object) {
  std::string_view name;
  if (!text_of(name_object, "dither method", name)) return false;
  for (const named_value& entry : kDithers) {
    if (name == entry.name && spectrum512_encoder_set(encoder, SPECTRUM512_OPTION_DITHER,
                                                      entry.value) == SPECTRUM512_OK) {
      return true;
    }
  }
  const std::string choices = dither_choices(encoder);
  PyErr_Format(state_of(module)->error, "invalid dither method %R: use %s", name_object,
               choices.c_str());
  return false;
}

const char encode_doc[] =
    "_encode(pixels, width, height, stride, channels, form, machine, dither, fill)\n--\n\n"
    "Encode height rows of width pixels, 8-bit RGB (channels 3) or RGBA laid over\n"
    "black (channels 4), stride bytes from the start of one row to the next in the\n"
    "buffer pixels, into the bytes of a picture file. spectrum512.encode() is the\n"
    "public call.";

PyObject* encode(PyObject* module, PyObject* const* args, Py_ssize_t count) {
  constexpr Py_ssize_t kArguments = 9;
  if (count != kArguments) {
    PyErr_Format(PyExc_TypeError, "_encode() takes %zd arguments (%zd given)", kArguments, count);
    return nullptr;
  }
  const Py_ssize_t width = PyLong_AsSsize_t(args[1]);
  const Py_ssize_t height = PyLong_AsSsize_t(args[2]);
  const Py_ssize_t stride = PyLong_AsSsize_t(args[3]);
  const Py_ssize_t channels = PyLong_AsSsize_t(args[4]);
  if (PyErr_Occurred()) return nullptr;
  int form = 0;
  int reading = 0;
  if (!look_up(module, args[5], kForms, "form", "spc or spu", form) ||
      !look_up(module, args[6], kReadings, "machine", "st or ste", reading)) {
    return nullptr;
  }
  const int fill = PyObject_IsTrue(args[8]);
  if (fill < 0) return nullptr;
  spectrum512_encoder* made_encoder = nullptr;
  const int created = spectrum512_encoder_create(&made_encoder);
  const owned_encoder encoder(made_encoder);
  if (created != SPECTRUM512_OK) return raise_status(module, created);
  if (!set_dither(module, encoder.get(), args[7])) return nullptr;
  const std::array<std::array<int, 2>, 3> settings = {{
      {SPECTRUM512_OPTION_READING, reading},
      {SPECTRUM512_OPTION_FORM, form},
      {SPECTRUM512_OPTION_FIT, fill ? SPECTRUM512_FIT_FILL : SPECTRUM512_FIT_CONTAIN},
  }};
  for (const auto& [option, value] : settings) {
    const int status = spectrum512_encoder_set(encoder.get(), option, value);
    if (status != SPECTRUM512_OK) return raise_status(module, status);
  }

  module_state* state = state_of(module);
  if (width <= 0 || height <= 0) {
    PyErr_SetString(state->error, "an image of no pixels");
    return nullptr;
  }
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
      SPECTRUM512_LARGEST_IMAGE) {
    PyErr_Format(state->error, "an image of %zdx%zd pixels, more than the %d an image may have",
                 width, height, SPECTRUM512_LARGEST_IMAGE);
    return nullptr;
  }
  if ((channels != kRgb && channels != kRgba) || stride / channels < width) {
    PyErr_SetString(PyExc_ValueError, "_encode(): rows shorter than their pixels");
    return nullptr;
  }
  // Rows may lie apart (a slice of a wider array): a view of three sides
  // must be exactly the rows asked for, and bytes in a row must reach the
  // last row's last pixel.
  held_buffer pixels;
  if (!pixels.get(args[0], PyBUF_STRIDES)) return nullptr;
  const Py_buffer& view = pixels.view;
  bool fits = false;
  if (view.itemsize == 1 && view.ndim == 3) {
    fits = view.shape[0] == height && view.shape[1] == width && view.shape[2] == channels &&
           view.strides[0] == stride && view.strides[1] == channels && view.strides[2] == 1;
  } else if (view.itemsize == 1 && view.ndim == 1 && view.strides[0] == 1) {
    // The stride is the caller's, so the product is checked: a wrapped one
    // would let the library read past the bytes.
    std::size_t rows_before_last = 0;
    const bool wrapped = __builtin_mul_overflow(
        static_cast<std::size_t>(height - 1), static_cast<std::size_t>(stride), &rows_before_last);
    fits = !wrapped && static_cast<std::size_t>(view.len) >= rows_before_last &&
           static_cast<std::size_t>(view.len) - rows_before_last >=
               static_cast<std::size_t>(width * channels);
  }
  if (!fits) {
    PyErr_SetString(PyExc_ValueError, "_encode(): the buffer does not hold the rows asked for");
    return nullptr;
  }
  std::array<std::uint8_t, SPECTRUM512_LONGEST_FILE> file{};
  std::size_t written = 0;
  bool memory = true;
  int status = SPECTRUM512_OK;
  Py_BEGIN_ALLOW_THREADS;
  const auto* start = static_cast<const std::uint8_t*>(view.buf);
  std::size_t row_bytes = static_cast<std::size_t>(stride);
  std::vector<std::uint8_t> laid;
  if (channels == kRgba) {
    memory = over_black(start, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                        row_bytes, laid);
    start = laid.data();
    row_bytes = static_cast<std::size_t>(width * kRgb);
  }
  if (memory) {
    spectrum512_picture* made = nullptr;
    status = spectrum512_encoder_encode(encoder.get(), start, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), row_bytes, &made);
    const owned_picture picture(made);
    if (status == SPECTRUM512_OK) {
      status = spectrum512_write(picture.get(), form, file.data(), file.size(), &written);
    }
  }
  Py_END_ALLOW_THREADS;
  if (!memory) return PyErr_NoMemory();
  if (status != SPECTRUM512_OK) return raise_status(module, status);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(file.data()),
                                   static_cast<Py_ssize_t>(written));
}

template <typename Function>
PyCFunction as_method(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

std::array<PyMethodDef, 7> methods = {{
    {"decode", as_method(decode), METH_VARARGS | METH_KEYWORDS, decode_doc},
    {"identify", identify, METH_O, identify_doc},
    {"_decode_unrendered", as_method(decode_unrendered), METH_VARARGS | METH_KEYWORDS,
     decode_unrendered_doc},
    {"_render_into", as_method(render_into), METH_FASTCALL, render_into_doc},
    {"_identify_start", identify_start, METH_O, identify_start_doc},
    {"_encode", as_method(encode), METH_FASTCALL, encode_doc},
    {nullptr, nullptr, 0, nullptr},
}};

const char error_doc[] =
    "What spectrum512 raises for bytes that are not a picture, a picture refused under\n"
    "strict=True, an image it cannot encode or an unknown option: a ValueError whose\n"
    "message says what is wrong, in spcconv's words.";

int module_exec(PyObject* module) {
  module_state* state = state_of(module);
  state->error =
      PyErr_NewExceptionWithDoc("spectrum512.Error", error_doc, PyExc_ValueError, nullptr);
  if (state->error == nullptr || PyModule_AddObjectRef(module, "Error", state->error) < 0) {
    return -1;
  }
  state->picture_type =
      reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &picture_spec, nullptr));
  if (state->picture_type == nullptr ||
      PyModule_AddObjectRef(module, "Picture", reinterpret_cast<PyObject*>(state->picture_type)) <
          0) {
    return -1;
  }
  state->rows_type =
      reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &rows_spec, nullptr));
  if (state->rows_type == nullptr ||
      PyModule_AddObjectRef(module, "_Rows", reinterpret_cast<PyObject*>(state->rows_type)) < 0) {
    return -1;
  }
  if (PyModule_AddIntConstant(module, "_LARGEST_IMAGE", SPECTRUM512_LARGEST_IMAGE) < 0) return -1;
  // The project's one version, from the library's header.
  PyObject* version = PyUnicode_FromFormat("%d.%d.%d", SPECTRUM512_VERSION_MAJOR,
                                           SPECTRUM512_VERSION_MINOR, SPECTRUM512_VERSION_PATCH);
  if (version == nullptr || PyModule_AddObject(module, "__version__", version) < 0) {
    Py_XDECREF(version);
    return -1;
  }
  return 0;
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  module_state* state = state_of(module);
  Py_VISIT(state->error);
  Py_VISIT(state->picture_type);
  Py_VISIT(state->rows_type);
  return 0;
}

int module_clear(PyObject* module) {
  module_state* state = state_of(module);
  while (state->kept_count > 0) delete state->kept[--state->kept_count];
  Py_CLEAR(state->error);
  Py_CLEAR(state->picture_type);
  Py_CLEAR(state->rows_type);
  return 0;
}

void module_free(void* module) {
  module_clear(static_cast<PyObject*>(module));
}

std::array<PyModuleDef_Slot, 2> module_slots = {{
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
}};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "spectrum512._spectrum512",
    "The compiled half of spectrum512: the library's C interface for Python.",
    sizeof(module_state),
    methods.data(),
    module_slots.data(),
    module_traverse,
    module_clear,
    module_free,
};

}  // namespace

PyMODINIT_FUNC PyInit__spectrum512(void) {
  return PyModuleDef_Init(&module_definition);
}
