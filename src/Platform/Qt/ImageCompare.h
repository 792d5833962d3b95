#pragma once
// Pictures of windows compared with reference pictures, within a tolerance.

#include <QImage>
#include <QString>

namespace qtui {

struct TImageComparison {
  bool SameSize = false;
  long Differing = 0;  // pixels with a channel further apart than the tolerance
  long Total = 0;
  double Share() const { return Total > 0 ? static_cast<double>(Differing) / static_cast<double>(Total) : 1.0; }
  // Same size, and no more than maxShare of the pixels differing.
  bool Matches(double maxShare) const { return SameSize && Share() <= maxShare; }
};

TImageComparison CompareImages(const QImage& actual, const QImage& expected, int channelTolerance = 40);

// Compares with the reference file; when VESK_UPDATE_PICTURES is set, writes the picture there
// instead (and reports a match). A missing reference does not match.
TImageComparison CompareWithReference(const QImage& actual, const QString& referencePath, int channelTolerance = 40);

}  // namespace qtui
