// A wall that moves along its normal (a piston): the reflection at it, the
// work it does, and the protocol that moves it.
//
// In the frame of a wall moving with velocity u a particle meets a fixed wall,
// so the reflection is the specular one seen from there: the normal component
// relative to the wall reverses, v - u -> u - v, which in the lab frame is
//   v' = 2u - v.
// The wall receives the impulse m (v - v') = 2 m (v - u) (its magnitude
// 2 m |v - u|), and the gas gains the work
//   (m/2)(v'^2 - v^2) = 2 m u (u - v),
// positive when the wall moves into the gas (u < 0 at a high wall), negative
// when it retreats. Only the normal component changes.
#pragma once

namespace idealgas {

// One particle's normal coordinate after the wall pass against a high wall
// whose contact plane is at `plane` now and moves with velocity u.
struct MovingWallHit {
  double position;
  double velocity;
  double impulse;  // m (v_in - v_out) per hit, summed: 2 m |v - u| each, positive at a high wall
  double work;     // done on the particle, summed over its hits: 2 m u (u - v) each
  int hits;        // of the moving wall
  int low_hits;    // of the fixed low wall
  double low_impulse;  // m (v_out - v_in) at the fixed low wall, summed: 2 m |v| each
};

// The wall pass on one normal coordinate between a fixed low contact plane
// `lo` and a high contact plane that is at `hi` now and moved with velocity u
// over the last `dt` time units (the drift that brought the particle to x).
// As the fixed walls' pass: a particle at or past the moving plane and
// approaching it in its frame (v > u) is mirrored about the plane in that
// frame (x' = 2 hi - x, v' = 2u - v), which places it where the exact hit
// within the drift would have; one past the low plane and approaching it is
// mirrored as the fixed walls do. A particle whose overshoot would also take
// it past the other plane is followed through the drift hit by hit, from
// x - v dt, each hit at its own time. Anything else is left alone.
MovingWallHit reflect_between_fixed_and_moving(double x, double v, double lo, double hi, double u,
                                               double dt, double mass);

// The piston's motion: the high-z wall starts at `start`, moves at constant
// speed to `end`, and (if `returns`) comes back to `start` at the same speed;
// it rests at each end. Each stroke takes a whole number of unit steps,
// `stroke_steps`, so that the wall's velocity is the same in every step of a
// stroke and its positions at whole times are exact interpolations.
struct PistonProtocol {
  double start = 0;  // the box's z extent at the start, length
  double end = 0;    // the z extent at the end of the first stroke, length
  double speed = 0;  // requested |u|, length / time; 0 is no piston
  bool returns = false;
  long begins = 0;  // the step its first stroke starts at (a protocol set during a run)

  bool moves() const { return speed > 0 && end != start; }
  // Steps of one stroke: |end - start| / speed, rounded to a whole number, at least 1.
  long stroke_steps() const;
  // |u| as the protocol moves it: |end - start| / stroke_steps.
  double actual_speed() const;
  // Steps from the start until the wall comes to rest for good.
  long moving_steps() const { return moves() ? stroke_steps() * (returns ? 2 : 1) : 0; }
  // The z extent at whole time t (t = 0 the start).
  double extent_at(long t) const;
  // The wall's velocity over the drift from t - 1 to t (0 outside the strokes).
  double velocity_before(long t) const;
};

}  // namespace idealgas
