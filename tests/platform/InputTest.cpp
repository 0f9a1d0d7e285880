// The input state as the game code reads it, driven by scripted input.
#include <gtest/gtest.h>

#include "platform/Input.h"

// Sends key, mouse and focus events through the Input calls and checks what the polling functions
// then return. That state outlives a single test, so the fixture resets it before and after each
// one.
class InputTest : public ::testing::Test {
protected:
  void SetUp() override { ResetInput(); }
  void TearDown() override { ResetInput(); }
};

TEST_F(InputTest, HitsCountPressesUntilReadAndDownFollowsTheKey) {
  EXPECT_EQ(KeyHit(32), 0);
  InputKey(32, true);
  InputKey(32, true);  // still held: not a new press
  EXPECT_EQ(KeyDown(32), 1);
  InputKey(32, false);
  InputKey(32, true);
  // Three presses went in, but the second had no release before it, so two count.
  EXPECT_EQ(KeyHit(32), 2);
  EXPECT_EQ(KeyHit(32), 0) << "reading starts the count again";
  InputKey(32, false);
  EXPECT_EQ(KeyDown(32), 0);
  for (int bad : {-1, 256, 100000}) {
    InputKey(bad, true);
    EXPECT_EQ(KeyDown(bad), 0);
    EXPECT_EQ(KeyHit(bad), 0);
  }
}

TEST_F(InputTest, EitherShiftHoldsTheGenericShift) {
  InputKey(160, true);
  InputKey(161, true);
  EXPECT_EQ(KeyDown(16), 1);
  InputKey(160, false);
  EXPECT_EQ(KeyDown(16), 1) << "the right one is still held";
  InputKey(161, false);
  EXPECT_EQ(KeyDown(16), 0);
  // Key 16 was already down when 161 arrived, so the two presses make one generic hit.
  EXPECT_EQ(KeyHit(16), 1);
}

TEST_F(InputTest, LosingTheFocusSuspendsAndReleasesEverything) {
  InputKey(87, true);
  InputMouseButton(1, true);
  InputFocus(false);
  EXPECT_EQ(AppSuspended(), 1);
  EXPECT_EQ(KeyDown(87), 0);
  EXPECT_EQ(MouseDown(1), 0);
  EXPECT_EQ(KeyHit(87), 1) << "the press before still counts";
  InputFocus(true);
  EXPECT_EQ(AppSuspended(), 0);
  // Losing and regaining the focus must not read as a request to quit.
  EXPECT_EQ(AppTerminate(), 0);
  InputTerminate();
  EXPECT_EQ(AppTerminate(), 1);
}
