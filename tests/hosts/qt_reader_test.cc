// The Qt image-format plug-in as QImageReader runs it, from the build's
// plug-in folder (QT_PLUGIN_PATH): chosen by suffix, by content and by
// format, reading files and sequential devices that hand out a few bytes at
// a time. Every image is compared with what `spcconv --png` writes for the
// same bytes, decoded by Qt's own PNG reader; an input the program refuses
// must give a null image and an error string.
//
//   qt_reader_test SPCCONV EXAMPLES_DIR
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void fail(const QString& what) {
  std::fprintf(stderr, "qt reader test: %s\n", qPrintable(what));
  ++failures;
}

QByteArray read_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// What the program writes for `bytes`, as 8-bit RGB; a null image when it
// refuses them.
QImage program_image(const QString& program, const QString& input) {
  QProcess run;
  run.setStandardInputFile(input);
  run.start(program, {"--png"});
  if (!run.waitForFinished(60'000) || run.exitStatus() != QProcess::NormalExit ||
      run.exitCode() != 0) {
    return {};
  }
  QImage png;
  if (!png.loadFromData(run.readAllStandardOutput(), "png")) return {};
  return png.convertToFormat(QImage::Format_RGB888);
}

// A device that hands out at most `piece` bytes a read and cannot seek, as
// a pipe or a network reply does.
class trickle : public QIODevice {
 public:
  trickle(const QByteArray& bytes, qint64 piece) : bytes_(bytes), piece_(piece) {}
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return bytes_.size() - at_ + QIODevice::bytesAvailable();
  }
  bool waitForReadyRead(int) override { return at_ < bytes_.size(); }

 protected:
  // At its end it returns -1, as a finished QProcess, a socket or a network
  // reply does.
  qint64 readData(char* data, qint64 most) override {
    if (at_ == bytes_.size()) return -1;
    const qint64 count = std::min({most, piece_, static_cast<qint64>(bytes_.size()) - at_});
    std::copy(bytes_.constData() + at_, bytes_.constData() + at_ + count, data);
    at_ += count;
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray bytes_;
  qint64 piece_;
  qint64 at_ = 0;
};

QByteArray with_bitmap_size(QByteArray bytes, quint32 size) {
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(size >> (24 - 8 * i));
  return bytes;
}

struct picture_case {
  const char* name;
  QString file_name;  // its suffix tells the reader which plug-in to ask
  QByteArray bytes;
  bool program_reads;  // stated, so that agreement with the program is not vacuous
};

void compare(const QString& what, QImageReader& reader, const QImage& want) {
  const QImage got = reader.read();
  if (want.isNull()) {
    if (!got.isNull()) fail(what + ": an image where the program refuses the file");
    if (reader.errorString().isEmpty()) fail(what + ": no error string");
    if (reader.error() == QImageReader::UnknownError) fail(what + ": no error");
    return;
  }
  if (got.isNull()) {
    fail(what + ": no image: " + reader.errorString());
    return;
  }
  if (got.size() != want.size()) {
    fail(what + ": an image of the wrong size");
    return;
  }
  const QImage rgb = got.convertToFormat(QImage::Format_RGB888);
  for (int row = 0; row < rgb.height(); ++row) {
    if (!std::equal(rgb.constScanLine(row), rgb.constScanLine(row) + rgb.width() * 3,
                    want.constScanLine(row))) {
      fail(what + ": row " + QString::number(row) + " differs from the program's");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: qt_reader_test SPCCONV EXAMPLES_DIR\n");
    return 2;
  }
  const QString program = QString::fromLocal8Bit(argv[1]);
  const QString examples = QString::fromLocal8Bit(argv[2]);
  QTemporaryDir scratch;
  if (!scratch.isValid()) {
    std::fprintf(stderr, "qt reader test: no temporary folder\n");
    return 1;
  }

  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  const QList<QByteArray> types = QImageReader::supportedMimeTypes();
  for (const char* format : {"spc", "spu"}) {
    if (!formats.contains(format)) fail(QString("no format ") + format + ": plug-in not found?");
  }
  for (const char* type : {"image/x-atari-spectrum512", "image/x-atari-spectrum512-uncompressed"}) {
    if (!types.contains(type)) fail(QString("no MIME type ") + type);
  }

  const QByteArray sunset = read_file(examples + "/sunset.spc");
  const std::vector<picture_case> cases = {
      {"compressed example", "sunset.spc", sunset, true},
      {"uncompressed example", "sunset.spu", read_file(examples + "/sunset.spu"), true},
      {"STE example, in the STE's colours", "sunset-ste.spc",
       read_file(examples + "/sunset-ste.spc"), true},
      {"cut short in its bitmap", "cut.spc", sunset.left(3000), true},
      {"a bitmap that does not match its header", "mismatch.spc", with_bitmap_size(sunset, 5000),
       true},
      {"a header claiming the largest bitmap, cut short", "claims.spc",
       with_bitmap_size(sunset.left(40000), 0x7FFFFFFF), true},
      // The forms are told by content: a name says nothing.
      {"an uncompressed picture named .spc", "sunset-uncompressed.spc",
       read_file(examples + "/sunset.spu"), true},
      {"a compressed picture named .spu", "sunset-compressed.spu", sunset, true},
      {"a picture followed by 5 MB that is never read", "tail.spc",
       sunset + QByteArray(5 * 1024 * 1024, 'Z'), true},
      {"empty", "empty.spc", QByteArray(), false},
      {"one byte short of the uncompressed form", "short.spu", QByteArray(51103, '\0'), false},
      {"megabytes of zeros", "zeros.spu", QByteArray(3 * 1024 * 1024, '\0'), false},
      {"text named as a picture", "text.spc", QByteArray("hello, world\n"), false},
  };

  for (const auto& c : cases) {
    const QString path = scratch.filePath(c.file_name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(c.bytes) != c.bytes.size()) {
      fail(QString(c.name) + ": cannot write " + path);
      continue;
    }
    out.close();
    const QImage want = program_image(program, path);
    if (want.isNull() == c.program_reads) {
      fail(QString(c.name) + ": the program " + (c.program_reads ? "refuses" : "reads") + " it");
      continue;
    }
    const QString name(c.name);
    {
      QImageReader reader(path);  // by suffix
      if (c.program_reads && reader.size() != QSize(320, 200)) fail(name + ": size not told");
      compare(name + ", by name", reader, want);
    }
    const QByteArray suffix = c.file_name.section('.', -1).toLatin1();
    for (const qint64 piece : {qint64{1}, qint64{7}, qint64{4096}}) {
      if (piece < 4096 && c.bytes.size() > 200'000) continue;
      trickle device(c.bytes, piece);
      device.open(QIODevice::ReadOnly);
      QImageReader reader(&device, suffix);
      compare(name + ", from a device of pieces of " + QString::number(piece), reader, want);
    }
    // A real process's output, as a viewer reads a picture piped to it:
    // read while it runs, and after it has ended with all of it buffered.
    for (const bool ended : {false, true}) {
      QProcess cat;
      cat.start("cat", {path}, QIODevice::ReadOnly);
      if (!cat.waitForStarted(30'000) || (ended && !cat.waitForFinished(30'000))) {
        fail(name + ": cannot run cat");
        continue;
      }
      QImageReader reader(&cat, suffix);
      compare(name + ", from a QProcess" + (ended ? " that has ended" : ""), reader, want);
      cat.waitForFinished(30'000);
    }
  }

  // The plug-in keeps at most 4 MB of an input: a header that claims a
  // bitmap of gigabytes, followed by more than that, is refused once it has
  // shown so, though the program converts what comes of the first bytes.
  {
    const QByteArray claims =
        with_bitmap_size(sunset, 0x7FFFFFFF) + QByteArray(5 * 1024 * 1024, 'x');
    trickle device(claims, 64 * 1024);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "spc");
    compare("a header claiming gigabytes, with 5 MB of them", reader, QImage());
    if (device.pos() > qint64{4 * 1024 * 1024 + 64 * 1024}) {
      fail("a header claiming gigabytes: read to " + QString::number(device.pos()) +
           ", past the 4 MB kept");
    }
  }

  // By content alone: a compressed picture without a name, on a device
  // with no format given.
  {
    QBuffer buffer;
    buffer.setData(sunset);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.format() != "spc") fail("by content: format '" + reader.format() + "', not spc");
    const QString path = scratch.filePath("sunset.spc");
    compare("by content", reader, program_image(program, path));
  }
  // A file without a suffix, as a download may be.
  {
    const QString path = scratch.filePath("no-suffix");
    QFile::copy(scratch.filePath("sunset.spc"), path);
    if (QImageReader::imageFormat(path) != "spc") fail("no suffix: not told by content");
  }

  if (failures > 0) {
    std::fprintf(stderr, "qt reader test: %d failures\n", failures);
    return 1;
  }
  std::printf("qt reader test: every case read as the program reads it\n");
  return 0;
}
