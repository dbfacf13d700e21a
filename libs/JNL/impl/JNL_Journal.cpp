// Journals, undo, roll-back and the hand-over at the end of an undo scope.
#include "JNL_Database.h"
#include "JNL_Journal.h"

#include "GLO_AutoPtr.h"
#include "GLO_Exception.h"

namespace journal {

namespace {

// Puts a variable's old value back when the scope ends, also on an exception.
template <typename T>
class Saver_t {
 public:
  Saver_t(T& variable, const T& value) : m_variable(variable), m_old(variable) { m_variable = value; }
  ~Saver_t() { m_variable = m_old; }
  Saver_t(const Saver_t&) = delete;
  Saver_t& operator=(const Saver_t&) = delete;

 private:
  T& m_variable;
  T m_old;
};

}  // namespace

Journal_t::~Journal_t() {
  try {
    while (!m_actions.empty()) Erase(m_actions.size() - 1);
  } catch (...) {
    // An action that fails to go away ends the cleanup.
  }
}

void Journal_t::Append(Action_t* action) {
  try {
    m_actions.push_back(action);
  } catch (...) {
    delete action;
    throw;
  }
  Changed();
}

void Journal_t::RemoveLast() {
  GLO_ASSERT(!m_actions.empty());
  Erase(m_actions.size() - 1);
  Changed();
}

void Journal_t::Clear() {
  while (!m_actions.empty()) RemoveLast();
}

void Journal_t::Undo() {
  while (!m_actions.empty()) {
    glo::AutoPtr_t<Action_t> action(m_actions.back()->Clone());
    RemoveLast();
    action->Apply();
    if (action->IsStartOfTransaction()) return;
  }
}

bool Journal_t::IsOpen() const { return !m_actions.empty() && !m_actions.back()->IsEndOfTransaction(); }

void Journal_t::Erase(std::size_t index) {
  Action_t* action = m_actions[index];
  m_actions.erase(m_actions.begin() + static_cast<std::ptrdiff_t>(index));
  delete action;
}

void Journal_t::Changed() {
  if (m_observer) m_observer->JournalChanged(*this);
}

UndoJournal_t::UndoJournal_t(Database_t& database, JournalObserverIntf_t* observer)
    : Journal_t(observer), m_database(database), m_previous(database.GetJournal()) {
  m_database.SetJournal(this);
}

UndoJournal_t::~UndoJournal_t() {
  try {
    m_database.SetJournal(m_previous);
    if (m_previous && !IsEmpty()) {
      GLO_ASSERT((*this)[0].IsStartOfTransaction());
      // One transaction in the outer journal: only the first start marker stays.
      for (std::size_t i = Size(); i-- > 1;) {
        if ((*this)[i].IsStartOfTransaction()) Erase(i);
      }
      for (std::size_t i = 0; i < Size(); ++i) m_previous->Append((*this)[i].Clone());
    }
  } catch (...) {
    // The end of a scope never throws; what could not be handed over is lost.
  }
}

void UndoJournal_t::RollBack() {
  if (!IsOpen()) return;
  // The inverse changes record nothing; the current journal comes back
  // whatever happens.
  struct Detach_t {
    Database_t& database;
    Journal_t* current;
    ~Detach_t() { database.SetJournal(current); }
  } detach{m_database, m_database.GetJournal()};
  m_database.SetJournal(nullptr);
  m_database.Undo(*this);
}

void Database_t::Undo(Journal_t& journal) {
  Saver_t<Journal_t*> saver(m_undoing, &journal);
  journal.Undo();
}

}  // namespace journal
