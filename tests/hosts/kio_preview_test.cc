// KDE's own preview job, as Dolphin runs it for the files of a folder:
// each file a KFileItem as a folder listing hands it out, whose MIME type
// comes from its name alone and from its content only when the name leaves
// it open, previewed by KIO::PreviewJob with every thumbnail plug-in there
// is. For each file it prints one line:
//
//   NAME<TAB>QMimeDatabase's type<TAB>the item's type<TAB>preview WxH | none
//
// and ends with status 0 once every file is answered; 1 when the job fails
// to answer. Run under QT_QPA_PLATFORM=offscreen, with the thumbnail
// workers on the plug-in path.
//
//   kio_preview_test FILE...
#include <sys/stat.h>

#include <KFileItem>
#include <KIO/PreviewJob>
#include <KIO/UDSEntry>
#include <QApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <map>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: kio_preview_test FILE...\n");
    return 2;
  }

  KFileItemList items;
  std::map<QString, QString> answers;
  for (int i = 1; i < argc; ++i) {
    const QFileInfo file(QString::fromLocal8Bit(argv[i]));
    KIO::UDSEntry entry;
    entry.fastInsert(KIO::UDSEntry::UDS_NAME, file.fileName());
    entry.fastInsert(KIO::UDSEntry::UDS_FILE_TYPE, S_IFREG);
    entry.fastInsert(KIO::UDSEntry::UDS_ACCESS, 0644);
    entry.fastInsert(KIO::UDSEntry::UDS_SIZE, file.size());
    entry.fastInsert(KIO::UDSEntry::UDS_MODIFICATION_TIME, file.lastModified().toSecsSinceEpoch());
    // The folder's URL and the entry's name, with the MIME type delayed:
    // what a folder listing gives Dolphin.
    KFileItem item(entry, QUrl::fromLocalFile(file.absolutePath()), true, true);
    // What Dolphin's folder model does: the type its name alone gives
    // first, and the content read only when the name leaves it unsure
    // (more than one type has a glob of the highest weight that matches).
    item.currentMimeType();
    if (!item.isMimeTypeKnown()) item.determineMimeType();
    items.append(item);
  }

  const QStringList plugins = KIO::PreviewJob::availablePlugins();
  auto* job = new KIO::PreviewJob(items, QSize(128, 128), &plugins);
  // Previews of files of any size, and none from or into a cache.
  job->setIgnoreMaximumSize(true);
  job->setScaleType(KIO::PreviewJob::Scaled);
  QObject::connect(job, &KIO::PreviewJob::gotPreview,
                   [&](const KFileItem& item, const QPixmap& preview) {
                     answers[item.localPath()] =
                         QString("preview %1x%2").arg(preview.width()).arg(preview.height());
                   });
  QObject::connect(job, &KIO::PreviewJob::failed,
                   [&](const KFileItem& item) { answers[item.localPath()] = "none"; });
  QObject::connect(job, &KJob::result, &application, &QCoreApplication::quit);
  // A job that hangs is a failure, not a stuck test.
  QTimer::singleShot(60'000, &application, [&] {
    std::fprintf(stderr, "kio_preview_test: the preview job did not finish in 60 s\n");
    application.exit(1);
  });
  job->start();
  if (application.exec() != 0) return 1;

  const QMimeDatabase types;
  int status = 0;
  for (const KFileItem& item : items) {
    const QString path = item.localPath();
    const auto answer = answers.find(path);
    if (answer == answers.end()) {
      std::fprintf(stderr, "kio_preview_test: no answer for %s\n", qPrintable(path));
      status = 1;
      continue;
    }
    std::printf("%s\t%s\t%s\t%s\n", qPrintable(item.name()),
                qPrintable(types.mimeTypeForFile(path).name()), qPrintable(item.mimetype()),
                qPrintable(answer->second));
  }
  return status;
}
