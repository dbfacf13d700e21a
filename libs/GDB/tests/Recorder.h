// A listener that writes down every notification, and helpers that build
// small databases for the database tests.
#pragma once

#include "GDB_Actions.h"
#include "GDB_Database.h"
#include "JNL_Journal.h"

#include <string>
#include <vector>

namespace fixture {

// Turns database notifications and journal entries into short strings, so that a test can compare
// a whole sequence with a list of expected texts. Recorder_t collects the notifications as they
// arrive, and Describe renders a journal after the fact; the remaining helpers build the keys and
// routes to work with. Narrow converts each wide character to one char on its own, with no
// encoding step, so test names should stay within ASCII.
inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Every override adds exactly one string, so the log shows both the order and the number of the
// calls, and a repeated notification shows up as a repeated line.
class Recorder_t : public gdb::DatabaseListener_t {
 public:
  std::vector<std::string> log;

  // The log so far, emptied.
  std::vector<std::string> Take() {
    // The swap hands over the strings without copying them and leaves log empty. Calling Take
    // after the setup steps makes the next Take return only what the step under test caused.
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }

  void MapInserted(const gdb::Map_t& m) override { Add("MapInserted " + Narrow(m.GetName())); }
  void MapErased(const gdb::Map_t& m) override { Add("MapErased " + Narrow(m.GetName())); }
  void AllMapsErased() override { Add("AllMapsErased"); }
  void Rt0Cleared() override { Add("Rt0Cleared"); }
  void Rt0Erased() override { Add("Rt0Erased"); }
  // Logs the name of the entry's route, whereas Describe writes a bare "Rt0Insert" for the
  // journal's action.
  void Rt0Inserted(const gdb::Rt0Entry_t& e) override { Add("Rt0Inserted " + Narrow(e.route.GetName())); }
  // Old name first, then the new one: renaming A to B logs "RouteKeyChanged A > B".
  void RouteKeyChanged(const gdb::RouteId_t& o, const gdb::RouteId_t& n) override {
    Add("RouteKeyChanged " + Narrow(o.GetName()) + " > " + Narrow(n.GetName()));
  }
  void AllRoutesErased() override { Add("AllRoutesErased"); }
  void RouteErased(const gdb::RouteId_t& k) override { Add("RouteErased " + Narrow(k.GetName())); }
  // Only the key's name is logged, so a test that cares about the route's contents has to look at
  // the route itself.
  void RouteInserted(const gdb::RouteId_t& k, const gdb::Route_t&) override {
    Add("RouteInserted " + Narrow(k.GetName()));
  }
  void RouteChanged(const gdb::RouteId_t& k, const gdb::Route_t&) override { Add("RouteChanged " + Narrow(k.GetName())); }
  void AllTracksErased() override { Add("AllTracksErased"); }
  void TrackErased(const gdb::TrackId_t& k) override { Add("TrackErased " + Narrow(k.GetName())); }
  void TrackInserted(const gdb::TrackId_t& k, const gdb::Track_t&) override {
    Add("TrackInserted " + Narrow(k.GetName()));
  }
  // Names alone are written, so keys that differ in another part, such as the type, look the same
  // in the log.
  void WaypointKeyChanged(const gdb::WaypointId_t& o, const gdb::WaypointId_t& n) override {
    Add("WaypointKeyChanged " + Narrow(o.GetName()) + " > " + Narrow(n.GetName()));
  }
  void AllWaypointsErased() override { Add("AllWaypointsErased"); }
  void WaypointErased(const gdb::WaypointId_t& k) override { Add("WaypointErased " + Narrow(k.GetName())); }
  void WaypointInserted(const gdb::WaypointId_t& k, const gdb::Waypoint_t&) override {
    Add("WaypointInserted " + Narrow(k.GetName()));
  }
  void WaypointUpdated(const gdb::WaypointId_t& k, const gdb::Waypoint_t&) override {
    Add("WaypointUpdated " + Narrow(k.GetName()));
  }
  void VolumeReset() override { Add("VolumeReset"); }
  void VolumeChanged(const gdb::Volume_t& v) override { Add("VolumeChanged " + Narrow(v.name)); }
  void TransactionStarted() override { Add("Start"); }
  // The flags appear as a decimal number, so a value of 5 gives "Complete 5".
  void TransactionCompleted(const gdb::ChangeFlags_t& f) override { Add("Complete " + std::to_string(f.Get())); }

 private:
  void Add(const std::string& s) { log.push_back(s); }
};

// The journal as short texts: "S", "E", and the action's class and key.
inline std::vector<std::string> Describe(const journal::Journal_t& journal) {
  // Gets one string per action, so out[i] always describes journal[i].
  std::vector<std::string> out;
  for (std::size_t i = 0; i < journal.Size(); ++i) {
    const journal::Action_t& a = journal[i];
    // The transaction marks are tested first, then the classes one by one, and the first match
    // wins. An action class derived from another in this chain would have to be tested before its
    // base.
    if (a.IsStartOfTransaction()) {
      out.push_back("S");
    } else if (a.IsEndOfTransaction()) {
      out.push_back("E");
    } else if (auto* w = dynamic_cast<const gdb::WptInsert_t*>(&a)) {
      out.push_back("WptInsert " + Narrow(w->GetKey().GetName()));
    } else if (auto* we = dynamic_cast<const gdb::WptErase_t*>(&a)) {
      out.push_back("WptErase " + Narrow(we->GetKey().GetName()));
    } else if (auto* wu = dynamic_cast<const gdb::WptUpdate_t*>(&a)) {
      out.push_back("WptUpdate " + Narrow(wu->GetKey().GetName()));
    } else if (auto* wc = dynamic_cast<const gdb::WptChangeKey_t*>(&a)) {
      out.push_back("WptChangeKey " + Narrow(wc->GetOldKey().GetName()) + " > " + Narrow(wc->GetNewKey().GetName()));
    } else if (auto* r = dynamic_cast<const gdb::RteInsert_t*>(&a)) {
      out.push_back("RteInsert " + Narrow(r->GetKey().GetName()));
    } else if (auto* re = dynamic_cast<const gdb::RteErase_t*>(&a)) {
      out.push_back("RteErase " + Narrow(re->GetKey().GetName()));
    } else if (auto* rc = dynamic_cast<const gdb::RteChangeKey_t*>(&a)) {
      out.push_back("RteChangeKey " + Narrow(rc->GetOldKey().GetName()) + " > " + Narrow(rc->GetNewKey().GetName()));
    } else if (auto* t = dynamic_cast<const gdb::TrkInsert_t*>(&a)) {
      out.push_back("TrkInsert " + Narrow(t->GetKey().GetName()));
    } else if (auto* te = dynamic_cast<const gdb::TrkErase_t*>(&a)) {
      out.push_back("TrkErase " + Narrow(te->GetKey().GetName()));
    } else if (dynamic_cast<const gdb::Rt0Insert_t*>(&a)) {
      out.push_back("Rt0Insert");
    } else if (dynamic_cast<const gdb::Rt0Erase_t*>(&a)) {
      out.push_back("Rt0Erase");
    } else if (dynamic_cast<const gdb::MapInsert_t*>(&a)) {
      out.push_back("MapInsert");
    } else if (dynamic_cast<const gdb::MapErase_t*>(&a)) {
      out.push_back("MapErase");
    } else if (dynamic_cast<const gdb::VolUpdate_t*>(&a)) {
      out.push_back("VolUpdate");
    } else {
      // An action of a class not listed above still takes its place, which keeps the positions
      // aligned and makes the comparison fail visibly.
      out.push_back("?");
    }
  }
  return out;
}

// The type is cast without a range check, so a test can also build a key with a number that has no
// enumerator.
inline gdb::WaypointId_t Wpt(const std::wstring& name, std::int32_t type = 0) {
  gdb::WaypointId_t k(name);
  k.SetType(static_cast<gdb::WaypointType_t::Type_t>(type));
  return k;
}

// Points are appended in the order given, with empty paths throughout; an empty list gives a
// default route.
inline gdb::Route_t RouteThrough(const std::vector<gdb::WaypointId_t>& points) {
  gdb::Route_t r;
  for (const gdb::WaypointId_t& p : points) r.AppendPoint(gdb::RoutePoint_t(p, gdb::Path_t()), gdb::Path_t());
  return r;
}

// A key named by hand.
inline gdb::RouteId_t Rte(const std::wstring& name) { return gdb::RouteId_t(name, false); }

}  // namespace fixture
