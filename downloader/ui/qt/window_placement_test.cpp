#include "downloader/ui/qt/window_placement.h"

#include <gtest/gtest.h>

namespace dravik {
namespace {

TEST(WindowPlacement, FrameCentredOnFrameAndKeptOnTheScreen) {
  const QRect screen(0, 0, 800, 600);
  struct Case {
    QRect ownerFrame;
    QRect ownerClient;
    QSize size;
    QRect screen;
    QPoint topLeft;
  };
  const Case cases[] = {
      // No window manager: no frames, client on client.
      {{214, 162, 352, 196}, {214, 162, 352, 196}, {185, 84}, screen, {297, 218}},
      // A frame with a 19-pixel caption and 1-pixel borders, taken for both windows.
      {{213, 142, 354, 217}, {214, 162, 352, 196}, {185, 84}, screen, {297, 218}},
      // An owner near the corner: the box stays on the screen.
      {{700, 500, 352, 196}, {700, 500, 352, 196}, {185, 84}, screen, {615, 516}},
      // Larger than the screen: its top left corner shows.
      {{100, 100, 352, 196}, {100, 100, 352, 196}, {900, 700}, screen, {0, 0}},
      // No screen known: only centred.
      {{700, 500, 352, 196}, {700, 500, 352, 196}, {185, 84}, QRect(), {783, 556}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CentredOver(c.ownerFrame, c.ownerClient, c.size, c.screen), c.topLeft)
        << c.ownerFrame.x() << "," << c.ownerFrame.y() << " " << c.size.width();
  }
}

}  // namespace
}  // namespace dravik
