// One recorded change of a journaled object: it knows how to undo itself.
#pragma once

// The module's namespace is "journal": the C library declares a global
// function jnl (a Bessel function), which a namespace of that name clashes with
// wherever <cmath> is included.

namespace journal {

class Action_t {
 public:
  virtual ~Action_t() = default;
  // Performs the inverse of the recorded change.
  virtual void Apply() = 0;
  virtual bool IsEndOfTransaction() const { return false; }
  virtual bool IsStartOfTransaction() const { return false; }
  // A new copy on the heap, owned by the caller.
  virtual Action_t* Clone() const = 0;
};

}  // namespace journal
