// What following's measuring thread is given and what it finds (Following.cpp hands
// tasks over, FollowMeasure.cpp measures them).
#pragma once

#include "Following.h"

struct Following::Task {
  int generation = 0;
  QImage picture;
  qint64 receivedUs = 0;
  bool lock = false;
  QPointF at;            // lock: where, fractions
  QPointF expected;      // find: fractions
  double size = 0;       // find: the box's side expected, of the width
  double radius = 0;     // fractions of the width
  bool learn = false;
  bool lost = false;     // a match is to be taken again only where it is distinct
  Ground ground = Ground::None;
  QPointF groundFrom;  // Against: the box's centre in the kept picture, fractions
};
struct Following::Found {
  int generation = 0;
  qint64 receivedUs = 0;
  bool lock = false, locked = false;
  aim::Tracker::Match match;  // in fractions of the picture (x, y of its size; size of its width)
  bool distinct = true;       // lost: the match is on something that can be found again
  int width = 0, height = 0;  // the picture's
  qint64 us = 0;
  Ground ground = Ground::None;
  aim::Shift groundShift;  // Against: how far what stands went since the kept picture, in the gray's pixels
  double boxDx = 0, boxDy = 0;  // and the box, the same way
  int grayWidth = 0;
};
