// Journals, undo and undo scopes on a small journaled list of words.
#include "JNL_Database.h"
#include "JNL_Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The actions refer to the list and the list creates the actions, so the Apply bodies that call
// into it come after Words_t is complete.
class Words_t;

class Start_t : public journal::Action_t {
 public:
  explicit Start_t(Words_t& words) : m_words(words) {}
  void Apply() override;
  bool IsStartOfTransaction() const override { return true; }
  // Journal_t::Undo applies a clone because it deletes the recorded action first; the copy refers
  // to the same list.
  Action_t* Clone() const override { return new Start_t(*this); }

 private:
  Words_t& m_words;
};

class End_t : public journal::Action_t {
 public:
  void Apply() override {}
  bool IsEndOfTransaction() const override { return true; }
  Action_t* Clone() const override { return new End_t(*this); }
};

// Undoes an addition by removing the word, or a removal by adding it again.
class Change_t : public journal::Action_t {
 public:
  Change_t(Words_t& words, const std::string& word, bool added) : m_words(words), m_word(word), m_added(added) {}
  void Apply() override;
  Action_t* Clone() const override { return new Change_t(*this); }
  const std::string& Word() const { return m_word; }

 private:
  Words_t& m_words;
  std::string m_word;
  // True when the recorded change was an addition, so that undoing it removes the word.
  bool m_added;
};

class Words_t : public journal::Database_t {
 public:
  // Opens a transaction only when the journal is empty or ends with an end marker, so changes made
  // before Complete share one start marker. Without a journal it does nothing.
  void Start() {
    if (journal::Journal_t* j = GetJournal(); j && (j->IsEmpty() || j->Back().IsEndOfTransaction())) {
      j->Append(new Start_t(*this));
    }
  }
  // Counts each call, journal or not, but appends an end marker only to an open transaction, so a
  // second call in a row adds none.
  void Complete() {
    ++completed;
    if (journal::Journal_t* j = GetJournal(); j && j->IsOpen()) j->Append(new End_t);
  }
  // A refused word throws before Start, leaving journal and list untouched. The change is
  // journaled before the list is altered, so a failing append leaves the words as they were.
  void Add(const std::string& w) {
    if (w == "boom") throw std::runtime_error("refused");
    Start();
    if (GetJournal()) GetJournal()->Append(new Change_t(*this, w, true));
    words.push_back(w);
  }
  // The word must be in the list, since the end iterator cannot be erased. The first match goes.
  void Remove(const std::string& w) {
    Start();
    if (GetJournal()) GetJournal()->Append(new Change_t(*this, w, false));
    words.erase(std::find(words.begin(), words.end(), w));
  }

  std::vector<std::string> words;
  int completed = 0;
};

// Undo runs backwards and reaches the start marker last, so this closes the inverse changes as a
// transaction of their own if a journal records them.
void Start_t::Apply() { m_words.Complete(); }
// Goes through the public calls, so an installed journal would record the inverse. A word added
// again lands at the end, not at its old position.
void Change_t::Apply() { m_added ? m_words.Remove(m_word) : m_words.Add(m_word); }

class Observer_t : public journal::JournalObserverIntf_t {
 public:
  void JournalChanged(const journal::Journal_t&) override { ++calls; }
  int calls = 0;
};

// "S" start, "E" end, otherwise the word of a change.
std::vector<std::string> Describe(const journal::Journal_t& j) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < j.Size(); ++i) {
    if (j[i].IsStartOfTransaction()) {
      out.push_back("S");
    } else if (j[i].IsEndOfTransaction()) {
      out.push_back("E");
    } else {
      // The cast throws std::bad_cast for an unmarked action that is not a Change_t.
      out.push_back(dynamic_cast<const Change_t&>(j[i]).Word());
    }
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(Journal, ScopeHandsItsTransactionsOverAsOne) {
  Words_t db;
  Observer_t observer;
  journal::UndoJournal_t outer(db, &observer);
  {
    journal::UndoJournal_t inner(db);
    EXPECT_EQ(db.GetJournal(), &inner);
    db.Add("A");
    db.Complete();
    db.Add("B");
    db.Complete();
    EXPECT_EQ(Describe(inner), (Strings{"S", "A", "E", "S", "B", "E"}));
  }
  EXPECT_EQ(db.GetJournal(), &outer);
  // The inner scope drops its second start marker, at index 3, and appends clones of the other
  // five actions, hence five observer calls.
  EXPECT_EQ(Describe(outer), (Strings{"S", "A", "E", "B", "E"}));
  EXPECT_EQ(observer.calls, 5);

  db.SetJournal(nullptr);  // the inverse changes must not go into the journal being undone
  // One call empties the journal: the end marker between A and B does not stop the undo, only the
  // start marker at the front does.
  db.Undo(outer);
  EXPECT_TRUE(db.words.empty());
  EXPECT_TRUE(outer.IsEmpty());
  EXPECT_EQ(db.GetUndoJournal(), nullptr);
  db.SetJournal(&outer);
}

TEST(Journal, RollBackUndoesTheOpenTransactionWithoutRecording) {
  Words_t db;
  Observer_t observer;
  journal::UndoJournal_t scope(db, &observer);
  db.Add("A");
  db.Add("B");
  const int completedBefore = db.completed;
  observer.calls = 0;
  scope.RollBack();
  EXPECT_TRUE(db.words.empty());
  EXPECT_TRUE(scope.IsEmpty());
  EXPECT_EQ(db.completed, completedBefore + 1);  // the start marker ends the undo as one transaction
  EXPECT_EQ(observer.calls, 3);                  // three removals, no appends
  EXPECT_EQ(db.GetJournal(), &scope);

  db.Add("C");
  db.Complete();
  scope.RollBack();  // nothing open
  EXPECT_EQ(db.words, Strings{"C"});
  EXPECT_EQ(Describe(scope), (Strings{"S", "C", "E"}));
}

// With no start marker to stop at, the undo runs past the end marker and takes back Y, then X. The
// journal is never installed on the list, so the inverse changes are not recorded.
TEST(Journal, UndoWithoutAStartMarkerEmptiesTheJournal) {
  Words_t db;
  journal::Journal_t journal;
  db.words = {"X", "Y"};
  journal.Append(new Change_t(db, "X", true));
  journal.Append(new End_t);
  journal.Append(new Change_t(db, "Y", true));
  EXPECT_TRUE(journal.IsOpen());
  db.Undo(journal);
  EXPECT_TRUE(db.words.empty());
  EXPECT_TRUE(journal.IsEmpty());
  EXPECT_FALSE(journal.IsOpen());
}

TEST(Journal, FailedUndoLeavesTheRestAndRestoresTheJournal) {
  Words_t db;
  journal::UndoJournal_t scope(db);
  db.Add("A");
  db.Remove("A");
  db.words.push_back("boom");
  scope.Append(new Change_t(db, "boom", false));  // undoing it adds "boom", which fails
  EXPECT_THROW(scope.RollBack(), std::runtime_error);
  EXPECT_EQ(db.GetJournal(), &scope);
  // The failing action left the journal before it was applied, so only the start marker, the
  // addition and the removal of "A" remain.
  EXPECT_EQ(Describe(scope), (Strings{"S", "A", "A"}));
}

// With no outer journal to append to, the scope just deletes its actions; ending it undoes
// nothing.
TEST(Journal, ScopeWithoutPreviousJournalKeepsTheChanges) {
  Words_t db;
  {
    journal::UndoJournal_t scope(db);
    db.Add("A");
    db.Complete();
  }
  EXPECT_EQ(db.GetJournal(), nullptr);
  EXPECT_EQ(db.words, Strings{"A"});
}

TEST(Journal, ScopeNotStartingWithAStartMarkerHandsNothingOver) {
  Words_t db;
  journal::Journal_t outer;
  db.SetJournal(&outer);
  {
    journal::UndoJournal_t scope(db);
    scope.Append(new Change_t(db, "A", true));
  }  // the assertion is swallowed at the end of the scope
  // The scope reinstalls the previous journal before it checks for the start marker, so this holds
  // although the hand-over fails.
  EXPECT_EQ(db.GetJournal(), &outer);
  EXPECT_TRUE(outer.IsEmpty());
  db.SetJournal(nullptr);
}

TEST(Journal, ClearTellsTheObserverPerAction) {
  Words_t db;
  Observer_t observer;
  journal::Journal_t journal(&observer);
  journal.Append(new Start_t(db));
  journal.Append(new End_t);
  journal.Clear();
  EXPECT_TRUE(journal.IsEmpty());
  // Two appends and two removals, as Clear removes one action at a time.
  EXPECT_EQ(observer.calls, 4);
}

}  // namespace
