#pragma once
// The print designer's page on screen: the template's page drawn with QPainter at the view's zoom,
// with rulers, grid, band captions, objects and the handles of those chosen.

#include "Platform/Qt/QtPeers.h"

#include <QPainter>
#include <QSize>

#include <memory>

class TfrxDesignerView;

namespace qtui {

// Draws the whole control (rulers, desk, page) into a painter of that size in pixels.
void PaintDesigner(QPainter& painter, const TfrxDesignerView& view, QSize size);

std::unique_ptr<TPeer> MakeDesignerPeer(TfrxDesignerView& view);

}  // namespace qtui
