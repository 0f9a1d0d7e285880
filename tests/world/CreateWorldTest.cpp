// CreateWorld's two start-up decisions: no world without the physics
// library, and none without OpenAL; the physics library is asked first.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "audio/OpenAL.h"
#include "audio/detail/AudioBackend.h"
#include "core/AppLog.h"
#include "core/Notify.h"
#include "physics/NewtonBinding.h"
#include "physics/detail/Binding.h"
#include "startup/Engine.h"
#include "world/World.h"
#include "support/LogCapture.h"

namespace {
// The log lines and notices of one CreateWorld call.
struct Capture : LogCapture {
  std::vector<std::pair<std::string, bool>> notices;
  Capture() {
    // The handler holds a pointer to this object, so the object must stay in place and alive for
    // as long as the handler is set.
    SetNotifyHandler([this](const std::string& text, bool serious) { notices.emplace_back(text, serious); });
  }
  // Unhooks the handler before the notices vector is destroyed; a later notice would otherwise
  // write into a dead object.
  ~Capture() { SetNotifyHandler(nullptr); }
  bool Mentions(const std::string& word) const {
    for (const std::string& l : lines)
      if (l.find(word) != std::string::npos) return true;
    return false;
  }
};
}  // namespace

TEST(CreateWorld, WithoutThePhysicsLibraryWarnsAndLeavesOpenALAlone) {
  InitEngine();
  // No physics world may outlive the library, so none exists here.
  ASSERT_EQ(CurrentWorld(), nullptr);
  EndOpenAL();
  // Counted after EndOpenAL, so the comparison further down covers only attempts made from here
  // on, which includes the CreateWorld call.
  const int attempts = audio_detail::LibraryLoadAttempts();
  physics_detail::SetNewtonLibraryPath("/nonexistent/libnewton.so");
  // Drops the functions already bound, so that the next use has to load from the path just set and
  // fails.
  physics_detail::ResetNewtonBinding();
  {
    Capture capture;
    EXPECT_EQ(CreateWorld(), nullptr);
    EXPECT_TRUE(capture.Has("Warning: Failed to initialize Newton."));
    EXPECT_FALSE(capture.Mentions("OpenAL"));
    EXPECT_TRUE(capture.notices.empty());
  }
  EXPECT_EQ(audio_detail::LibraryLoadAttempts(), attempts) << "OpenAL was tried without the physics library";
  EXPECT_EQ(CurrentWorld(), nullptr);
  // The path and the binding are shared by the whole process. Both are put back here, and
  // InitNewton must succeed again before other tests build worlds.
  physics_detail::SetNewtonLibraryPath("");
  physics_detail::ResetNewtonBinding();
  ASSERT_NE(InitNewton(), 0);
}

TEST(CreateWorld, WithoutOpenALWarnsShowsOneNoticeAndKeepsTheCurrentWorld) {
  InitEngine();
  ASSERT_NE(InitNewton(), 0);
  Ref<TWorld> before(new TWorld());
  EndOpenAL();
  audio_detail::SetLibraryName("libopenal-not-installed.so.9");
  {
    Capture capture;
    EXPECT_EQ(CreateWorld(), nullptr);
    EXPECT_TRUE(capture.Has("Warning: Failed to initialize OpenAL."));
    // An ASSERT rather than an EXPECT, because the next check reads notices[0] and needs it to
    // exist.
    ASSERT_EQ(capture.notices.size(), 1u);
    EXPECT_EQ(capture.notices[0], (std::pair<std::string, bool>{"OpenAL is not installed.", true}));
  }
  EXPECT_EQ(CurrentWorld(), before.Get());
  // Puts the library name back first and then ends OpenAL, so that nothing from the failed attempt
  // carries over to a later one.
  audio_detail::SetLibraryName(openal::DefaultLibraryName);
  EndOpenAL();
  FreeWorld(before);
}
