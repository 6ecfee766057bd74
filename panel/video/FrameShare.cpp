/*
 * Builds the caps string that sizes the helper's pictures, from the stream's size and the box they
 * are shown in.
 */
#include "FrameShare.h"

#include <algorithm>

namespace video {

std::string FitCaps(int srcW, int srcH, int boxW, int boxH) {
  const std::string head = "video/x-raw,format=BGRx,";
  if (srcW < 1 || srcH < 1)
    return head + "width=(int)[16," + std::to_string(kMaxWidth) + "],height=(int)[16," + std::to_string(kMaxHeight) + "]";
  double scale = std::min({1.0, double(kMaxWidth) / srcW, double(kMaxHeight) / srcH});
  // A box under 16 either way is ignored. 2560x1440 in 800x600: 0.75 from the slots, then 0.3125,
  // giving 800x450.
  if (boxW >= 16 && boxH >= 16) scale = std::min({scale, double(boxW) / srcW, double(boxH) / srcH});
  const auto even = [](double v, int most) { return std::clamp(int(v / 2 + 0.5) * 2, 16, most); };
  return head + "width=(int)" + std::to_string(even(srcW * scale, kMaxWidth)) + ",height=(int)" +
         std::to_string(even(srcH * scale, kMaxHeight)) + ",pixel-aspect-ratio=(fraction)1/1";
}

}  // namespace video
