#include "plugins/qt/spectrum512_plugin.h"

#include <spectrum512.h>

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QVariant>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/picture_bytes.h"

namespace {

// The compressed form's first ten bytes as the MIME database knows them:
// "SP", two reserved zero bytes, and bitmap_size and palette_size whose
// high halves are zero. The uncompressed form has no signature.
constexpr int kSignatureBytes = 10;

bool is_signature(const QByteArray& start) {
  return start.size() >= kSignatureBytes && start[0] == 'S' && start[1] == 'P' && start[2] == 0 &&
         start[3] == 0 && start[4] == 0 && start[5] == 0 && start[8] == 0 && start[9] == 0;
}

// How long a sequential device may keep a reader waiting for its next bytes.
constexpr int kWaitMilliseconds = 30'000;

// The bytes of the picture the library can read, from the device's
// position on; false when the input can be no picture or cannot be read.
bool read_picture_bytes(QIODevice* device, std::vector<std::uint8_t>& kept) {
  char chunk[16 * 1024];
  while (!picture_bytes::all_kept(kept.data(), kept.size())) {
    const qint64 got = device->read(chunk, sizeof chunk);
    if (got < 0) return false;
    if (got == 0) {
      if (!device->isSequential() || device->atEnd() ||
          !device->waitForReadyRead(kWaitMilliseconds)) {
        break;
      }
      continue;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(chunk);
    auto size = static_cast<std::size_t>(got);
    while (size > 0) {
      const auto split = picture_bytes::next_split(kept.data(), kept.size(), size);
      if (split.then == picture_bytes::rest::unread) return true;
      if (split.then != picture_bytes::rest::none) return false;
      kept.insert(kept.end(), data, data + split.keep);
      data += split.keep;
      size -= split.keep;
    }
  }
  return true;
}

}  // namespace

bool spectrum512_handler::canRead(QIODevice* device) {
  return device != nullptr && is_signature(device->peek(kSignatureBytes));
}

bool spectrum512_handler::canRead() const {
  QIODevice* in = device();
  if (in == nullptr) return false;
  if (canRead(in)) {
    setFormat("spc");
    return true;
  }
  // Chosen by name: the library reads anything that starts with "SP", and
  // an uncompressed picture has the one length, or a little more.
  if (format() == "spc") return in->peek(2) == "SP";
  if (format() == "spu") {
    return in->isSequential() ||
           (in->size() - in->pos() >= SPECTRUM512_UNCOMPRESSED_BYTES &&
            in->size() - in->pos() <= qint64{SPECTRUM512_LONGEST_UNCOMPRESSED});
  }
  return false;
}

bool spectrum512_handler::read(QImage* image) {
  QIODevice* in = device();
  if (in == nullptr || image == nullptr) return false;
  std::vector<std::uint8_t> kept;
  try {
    if (!read_picture_bytes(in, kept)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  spectrum512_picture* picture = nullptr;
  if (spectrum512_decode(kept.data(), kept.size(), &picture, nullptr) != SPECTRUM512_OK) {
    return false;
  }
  QImage rendered(SPECTRUM512_WIDTH, SPECTRUM512_HEIGHT, QImage::Format_RGB888);
  // A null image is one Qt could not find the memory for.
  bool ok = !rendered.isNull() && rendered.bytesPerLine() >= SPECTRUM512_ROW_BYTES;
  const int reading = spectrum512_default_reading(picture);
  if (ok && rendered.bytesPerLine() == SPECTRUM512_ROW_BYTES) {
    // Rows without padding, as 320 pixels of three bytes always are: the
    // picture in one call, which renders it much faster than row by row.
    ok = spectrum512_render(picture, reading, rendered.bits(),
                            static_cast<std::size_t>(rendered.sizeInBytes())) == SPECTRUM512_OK;
  }
  for (unsigned row = 0;
       ok && rendered.bytesPerLine() != SPECTRUM512_ROW_BYTES && row < SPECTRUM512_HEIGHT; ++row) {
    ok = spectrum512_render_row(picture, reading, row, rendered.scanLine(static_cast<int>(row)),
                                SPECTRUM512_ROW_BYTES) == SPECTRUM512_OK;
  }
  spectrum512_free(picture);
  if (ok) *image = rendered;
  return ok;
}

bool spectrum512_handler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat;
}

QVariant spectrum512_handler::option(ImageOption option) const {
  if (option == Size) return QSize(SPECTRUM512_WIDTH, SPECTRUM512_HEIGHT);
  if (option == ImageFormat) return QImage::Format_RGB888;
  return {};
}

QImageIOPlugin::Capabilities spectrum512_plugin::capabilities(QIODevice* device,
                                                              const QByteArray& format) const {
  if (format == "spc" || format == "spu") return CanRead;
  if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
  if (device->isReadable() && spectrum512_handler::canRead(device)) return CanRead;
  return {};
}

QImageIOHandler* spectrum512_plugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new spectrum512_handler;
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}
