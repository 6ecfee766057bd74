// What aiming's measuring thread is given and what it finds (Aiming.cpp hands tasks
// over, AimMeasure.cpp measures them).
#pragma once

#include "Aiming.h"

#include <QImage>
#include <memory>

// What the measuring thread is given, and what it finds: copies and shared pictures
// only, nothing of the aim's own state.
struct Aiming::Task {
  enum Kind { Follow, Settle, Point, Turn } kind = Follow;
  int generation = 0;
  QImage picture;                           // made grey there, unless `now` is given
  std::shared_ptr<const aim::Gray> ref, now;
  double tx = 0, ty = 0, planned[2] = {0, 0}, fov = 60, within = 0;
  int axis = 0;                             // Turn: the axis turned
};
struct Aiming::Found {
  Task::Kind kind = Task::Follow;
  int generation = 0;
  std::shared_ptr<const aim::Gray> now;
  bool found = false;
  double dx = 0, dy = 0;  // Follow, Settle: the shift since `ref`
  double x = 0, y = 0;    // Point: where the point is now
  double moved = 0;       // Turn: degrees the axis turned
};
