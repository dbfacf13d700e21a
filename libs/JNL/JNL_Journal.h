// Journals of undoable actions split into transactions by start and end
// markers, and the undo scope that installs a journal on a database.
#pragma once

#include "JNL_Action.h"
#include "GLO_NonCopyable.h"

#include <cstddef>
#include <vector>

namespace journal {

class Database_t;
class Journal_t;

class JournalObserverIntf_t {
 public:
  virtual ~JournalObserverIntf_t() = default;
  // Called after every append and every removal.
  virtual void JournalChanged(const Journal_t& journal) = 0;
};

class Journal_t : private glo::NonCopyable_t {
 public:
  explicit Journal_t(JournalObserverIntf_t* observer = nullptr) : m_observer(observer) {}
  // Deletes the actions from the last to the first.
  virtual ~Journal_t();

  // Takes ownership of the action, also when appending fails.
  void Append(Action_t* action);
  void RemoveLast();
  // Removes the actions from the last to the first, telling the observer after each.
  void Clear();
  // Undoes the actions from the last back to and including the last start marker.
  void Undo();
  // A transaction is open: the journal is not empty and does not end with an end marker.
  bool IsOpen() const;

  bool IsEmpty() const { return m_actions.empty(); }
  std::size_t Size() const { return m_actions.size(); }
  const Action_t& operator[](std::size_t index) const { return *m_actions[index]; }
  const Action_t& Back() const { return *m_actions.back(); }

 protected:
  // Removes and deletes the action at the index without telling anybody.
  void Erase(std::size_t index);

 private:
  void Changed();

  std::vector<Action_t*> m_actions;
  JournalObserverIntf_t* m_observer;
};

// Records a database's changes while it lives; at its end everything it
// recorded joins the previously installed journal as one transaction.
// Scopes end in the reverse order of their creation.
class UndoJournal_t : public Journal_t {
 public:
  explicit UndoJournal_t(Database_t& database, JournalObserverIntf_t* observer = nullptr);
  ~UndoJournal_t() override;

  // Undoes the open transaction without recording the inverse changes.
  void RollBack();

 private:
  Database_t& m_database;
  Journal_t* m_previous;
};

}  // namespace journal
