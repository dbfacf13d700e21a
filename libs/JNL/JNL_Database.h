// The journaling part of a database: the journal its changes go to and the
// journal being undone.
#pragma once

namespace journal {

class Journal_t;

class Database_t {
 public:
  Database_t() = default;
  // A copy starts without journals.
  Database_t(const Database_t&) {}
  Database_t& operator=(const Database_t&) { return *this; }
  virtual ~Database_t() = default;

  // None while nothing records the changes.
  Journal_t* GetJournal() const { return m_journal; }
  void SetJournal(Journal_t* journal) { m_journal = journal; }
  // Set only while Undo runs.
  Journal_t* GetUndoJournal() const { return m_undoing; }

  // Undoes the journal's last transaction. The journal must not be the
  // current one, or the inverse changes would be undone in turn.
  void Undo(Journal_t& journal);

 private:
  Journal_t* m_journal = nullptr;
  Journal_t* m_undoing = nullptr;
};

}  // namespace journal
