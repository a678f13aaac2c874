#include "plugins/qt/spectrum512_plugin.h"

#include <spectrum512.h>

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QVariant>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/picture_bytes.h"

namespace {

// How long a sequential device may keep a reader waiting for its next bytes.
constexpr int kWaitMilliseconds = 30'000;

// What the device's next bytes are, by content alone, without reading them.
// A device that can seek tells its length, so that a whole uncompressed
// picture, whatever its name, is looked at whole; a sequential one shows
// what it has buffered, which may be too little to tell.
int kind_of_next_bytes(QIODevice* device) {
  qint64 looked = SPECTRUM512_LONGEST_UNCOMPRESSED + 1;
  if (!device->isSequential()) looked = std::min(looked, device->size() - device->pos());
  if (looked <= 0) return SPECTRUM512_KIND_NEED_MORE;
  const QByteArray start = device->peek(looked);
  spectrum512_identity identity{};
  if (spectrum512_identify(start.constData(), static_cast<std::size_t>(start.size()), &identity) !=
      SPECTRUM512_OK) {
    return SPECTRUM512_KIND_NOT_A_PICTURE;
  }
  // The rest of a file that can seek is all there: too short is no picture.
  if (identity.kind == SPECTRUM512_KIND_NEED_MORE && !device->isSequential()) {
    return SPECTRUM512_KIND_NOT_A_PICTURE;
  }
  return identity.kind;
}

// The bytes of the picture the library can read, from the device's
// position on; false when the input can be no picture. The end of the
// data ends the reading, whatever the device says of it: a QProcess, a
// socket or a network reply returns -1 from read once it has finished.
bool read_picture_bytes(QIODevice* device, std::vector<std::uint8_t>& kept) {
  char chunk[16 * 1024];
  while (!picture_bytes::all_kept(kept.data(), kept.size())) {
    const qint64 got = device->read(chunk, sizeof chunk);
    if (got < 0) break;
    if (got == 0) {
      // Nothing yet is not the end on a sequential device (a process that
      // has not written yet says it is at its end too): its end is when no
      // more comes.
      if (!device->isSequential() || !device->waitForReadyRead(kWaitMilliseconds)) break;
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
  if (device == nullptr) return false;
  const int kind = kind_of_next_bytes(device);
  return kind == SPECTRUM512_KIND_COMPRESSED || kind == SPECTRUM512_KIND_UNCOMPRESSED;
}

bool spectrum512_handler::canRead() const {
  QIODevice* in = device();
  if (in == nullptr) return false;
  switch (kind_of_next_bytes(in)) {
    case SPECTRUM512_KIND_COMPRESSED:
      setFormat("spc");
      return true;
    case SPECTRUM512_KIND_UNCOMPRESSED:
      setFormat("spu");
      return true;
    case SPECTRUM512_KIND_NEED_MORE:
      // A sequential device that has not shown enough yet: asked for by
      // name or type, it is read, and decoding tells.
      return format() == "spc" || format() == "spu";
    default:
      return false;
  }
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
  // A null image is one Qt could not find the memory for. Its rows are
  // rendered into where Qt keeps them, bytesPerLine apart.
  const bool ok =
      !rendered.isNull() &&
      spectrum512_render_into(picture, spectrum512_default_reading(picture), SPECTRUM512_LAYOUT_RGB,
                              rendered.bits(), static_cast<std::size_t>(rendered.bytesPerLine()),
                              static_cast<std::size_t>(rendered.sizeInBytes())) == SPECTRUM512_OK;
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
