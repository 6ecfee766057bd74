// Who drives pan and tilt. Each source (the hold on a direction button, the
// gamepad's stick, the picture's drag, an aim's pulses, a follow) asks before it
// sends a start and hands its stop here, so that every start has exactly one stop,
// whichever source ends first. A stronger source takes an axis over from a weaker one
// without a stop in between (its own start replaces the motion); the weaker is told,
// sends nothing more there, and is told again when the axis is free. Plain C++.
#pragma once

#include "Motion.h"

#include <array>
#include <functional>
#include <optional>

namespace steering {

using zelk::Axis;
// Stronger first: buttons, the video view's drag and keys, the stick; then, equal and
// weakest, the two that steer by themselves: aiming by a click and following.
enum class Source { Buttons, Picture, Gamepad, Aim, Follow };
constexpr std::array<Source, 5> kSources{Source::Buttons, Source::Picture, Source::Gamepad, Source::Aim, Source::Follow};
constexpr int kAxes = 2;
// Steers by itself (an aim or a follow), not at the operator's hand.
constexpr bool Automatic(Source s) { return s == Source::Aim || s == Source::Follow; }
// An aim and a follow are equally strong: either takes an axis from the other.
constexpr int Rank(Source s) { return Automatic(s) ? static_cast<int>(Source::Aim) : static_cast<int>(s); }
constexpr bool Stronger(Source a, Source b) { return Rank(a) < Rank(b); }

class Arbiter {
 public:
  struct Host {
    std::function<void(Axis)> stop;                    // sends the axis's stop frame
    std::function<void(Source weaker, Axis)> claimed;  // a stronger source holds the axis now
    std::function<void(Source weaker, Axis)> freed;    // and has let go of it
    std::function<void(Source, Axis)> started;         // a source has begun to drive the axis
  };
  explicit Arbiter(Host host) : m_host(std::move(host)) {}

  // Whether the source may send a start on the axis now; a stronger source claims it.
  bool Start(Source s, Axis a);
  // The source is done with the axis: its stop goes out once if it drives the axis.
  void Stop(Source s, Axis a);
  // The source's stop has gone out by itself (a pulse the port thread ended): the axis
  // is free, nothing more is sent.
  void Released(Source s, Axis a);
  // Every axis the source drives stops once.
  void EndSource(Source s);
  // The line is gone: nothing to stop, nobody drives.
  void Forget();
  std::optional<Source> Driver(Axis a) const { return m_driver[Index(a)]; }
  // Who may interrupt whom: a start (or the beginning of a job) of `starter`'s ends what
  // `other` is doing. Any start of the operator's (the buttons, the picture, the stick)
  // ends an aim or a follow; an aim and a follow end each other.
  static constexpr bool Interrupts(Source starter, Source other) { return starter != other && Automatic(other); }

 private:
  void Tell(const std::function<void(Source, Axis)>& what, Source stronger, Axis a, std::optional<Source> loser) const;

  Host m_host;
  std::array<std::optional<Source>, kAxes> m_driver;
};

}  // namespace steering
