// Device search: the finder interfaces, the ordered finder list, the runner
// that owns the units of the last search, and the search entry points.
#pragma once

#include "GDX_Device.h"
#include "GLO_NonCopyable.h"
#include "GLO_PointerVector.h"
#include "GLO_RefCounter.h"

#include <utility>
#include <vector>

namespace gdx {

// One finder: one kind of device.
class FinderIntf_t {
 public:
  // Appends the units found; never removes any.
  virtual void Find(std::vector<Device_t*>& devices) = 0;
  // Forgets what earlier searches cached.
  virtual void Reset() = 0;
  virtual ~FinderIntf_t() = default;
};

class Finder_t : public FinderIntf_t {
 public:
  void Reset() override {}
};

// The ordered list of finders; owns them.
class Finders_t : public glo::RefCounter_t, public glo::NonCopyable_t {
 public:
  // Appends a heap copy of the finder (moved, so a finder that owns a
  // resource hands it over).
  template <typename F>
  void Add(F&& finder) {
    m_finders.push_back(new std::decay_t<F>(std::forward<F>(finder)));
  }

  const glo::PointerVector_t<FinderIntf_t>& GetFinders() const { return m_finders; }

 private:
  glo::PointerVector_t<FinderIntf_t> m_finders;
};

using FindersPtr_t = glo::SmartPtr_t<Finders_t>;

// Every kind of finder there is, in search order. Only the serial search
// takes quickDetection (a short wait for the serial ports).
FindersPtr_t CreateFinders(bool quickDetection);

// The search: with clear, deletes the units in devices first; resets every
// finder, then lets each append its units in list order. A finder failing
// with a glo::Exception_t shows message 5793 (unless quiet) and the search
// goes on with the next; what it appended stays. Other exceptions leave.
void FindDevices(const Finders_t& finders, std::vector<Device_t*>& devices, bool clear, bool quiet);
// The full list over the caller's vector, cleared first; the caller owns
// the units afterwards.
void FindDevices(std::vector<Device_t*>& devices, bool quickDetection);
// Only GPS units on USB, appended after what devices holds; failures reach
// the caller.
void FindUsbDevices(std::vector<Device_t*>& devices);

// Runs searches and owns the units of the last one.
class DeviceFinder_t : public glo::NonCopyable_t {
 public:
  DeviceFinder_t() = default;
  virtual ~DeviceFinder_t();

  void Find(const FindersPtr_t& finders, bool clear, bool quiet);
  // The units found; they stay owned here.
  const std::vector<Device_t*>& GetDevices() const { return m_devices; }

 private:
  std::vector<Device_t*> m_devices;
};

}  // namespace gdx
