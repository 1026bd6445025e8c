// Several run observers as one.
#pragma once

#include <algorithm>
#include <vector>

#include "core/ideal_gaz.h"

namespace idealgas {

// Passes each run event on to the added observers in the order they were added. It holds plain
// pointers, so an observer must outlive the list's use, and one added twice is called twice. With
// none added, the events do nothing and watches_wall_pass is false.
class ObserverList : public RunObserver {
 public:
  void add(RunObserver& observer) { observers_.push_back(&observer); }

  void after_wall_pass(long step, const IdealGaz& gas) override {
    for (RunObserver* o : observers_) o->after_wall_pass(step, gas);
  }
  void step_done(long step, const IdealGaz& gas, double wall, double gas_law) override {
    for (RunObserver* o : observers_) o->step_done(step, gas, wall, gas_law);
  }
  void run_done(long steps, const IdealGaz& gas) override {
    for (RunObserver* o : observers_) o->run_done(steps, gas);
  }
  bool watches_wall_pass() const override {
    return std::any_of(observers_.begin(), observers_.end(),
                       [](const RunObserver* o) { return o->watches_wall_pass(); });
  }

 private:
  std::vector<RunObserver*> observers_;
};

}  // namespace idealgas
