// A value that lends its text must never hand a copy a view that outlives
// the buffer; a move may keep it, as the value moved from could.
#include "platform/lent_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using platform::LentText;

TEST(LentText, CopiesOwnWhatTheyCopyAndMovesKeepTheView) {
  std::string buffer = "lent text";
  LentText lent;
  lent.lend(buffer);

  LentText copied(lent);
  LentText assigned(std::string("owned before"));
  assigned = lent;
  LentText moved(std::move(lent));
  EXPECT_TRUE(moved.lent());
  EXPECT_EQ(moved.view().data(), buffer.data());

  // The buffer is reused for the next event: only the views follow it.
  buffer.assign("next text");  // as long: a view keeps its size
  for (const LentText* copy : {&copied, &assigned}) {
    EXPECT_FALSE(copy->lent());
    EXPECT_EQ(copy->view(), "lent text");
  }
  EXPECT_EQ(moved.view(), "next text");

  // A lent value made to own copies the text once, and stops following it.
  moved.own();
  buffer.assign("last text");
  EXPECT_FALSE(moved.lent());
  EXPECT_EQ(moved.view(), "next text");
}

TEST(LentText, OwnedTextIsWrittenInPlaceOnceNoLongerLent) {
  LentText text(std::string("kept"));
  const std::string buffer = "a view";
  text.lend(buffer);
  EXPECT_EQ(text.view(), "a view");
  // Owned storage outlives a lend: writing into it ends the lend.
  text.owned().append(" grown");
  EXPECT_FALSE(text.lent());
  EXPECT_EQ(text.view(), "kept grown");
  text.assign("assigned");
  EXPECT_EQ(text.view(), "assigned");
  // A self-copy keeps the text.
  const LentText& same = text;
  text = same;
  EXPECT_EQ(text.view(), "assigned");
}

}  // namespace
