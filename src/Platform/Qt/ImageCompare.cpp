#include "Platform/Qt/ImageCompare.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace qtui {

TImageComparison CompareImages(const QImage& actual, const QImage& expected, int channelTolerance) {
  TImageComparison result;
  if (actual.isNull() || expected.isNull() || actual.size() != expected.size()) return result;
  result.SameSize = true;
  QImage a = actual.convertToFormat(QImage::Format_RGB32);
  QImage b = expected.convertToFormat(QImage::Format_RGB32);
  result.Total = static_cast<long>(a.width()) * a.height();
  for (int y = 0; y < a.height(); ++y) {
    auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (std::abs(qRed(pa[x]) - qRed(pb[x])) > channelTolerance ||
          std::abs(qGreen(pa[x]) - qGreen(pb[x])) > channelTolerance ||
          std::abs(qBlue(pa[x]) - qBlue(pb[x])) > channelTolerance)
        ++result.Differing;
    }
  }
  return result;
}

TImageComparison CompareWithReference(const QImage& actual, const QString& referencePath, int channelTolerance) {
  if (std::getenv("VESK_UPDATE_PICTURES") != nullptr) {
    QDir().mkpath(QFileInfo(referencePath).absolutePath());
    actual.save(referencePath, "PNG");
  }
  return CompareImages(actual, QImage(referencePath), channelTolerance);
}

}  // namespace qtui
