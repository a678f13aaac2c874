// A Qt image-format plug-in for Spectrum 512 pictures of the Atari ST, in
// both forms, through the spectrum512 library's C interface. QImageReader
// picks it by the suffixes .spc and .spu, by the MIME types, or, for the
// compressed form, by its first bytes. The image is the library's rendering
// in the picture's default reading, as `spcconv --png` writes it.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>

class spectrum512_handler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;

  // Whether the device's next bytes are the compressed form's signature.
  static bool canRead(QIODevice* device);
};

class spectrum512_plugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "spectrum512.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device,
                          const QByteArray& format = QByteArray()) const override;
};
