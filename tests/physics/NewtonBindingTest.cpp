// The binding of the physics library and of its joint library: loading by
// name, the stub for what is not bound, the helpers and the record mirrors.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "core/Error.h"
#include "physics/JointLibrary.h"
#include "physics/NewtonBinding.h"
#include "physics/detail/Binding.h"

namespace {

// Each test binds a library first, through InitNewton or InitJointLibrary, and then calls its
// entry points, since a slot that is not bound raises a FatalError when called. RaisesUnbound
// turns that error into a bool and compares the whole message, so a FatalError with another text
// counts as a failure. It takes a plain function pointer, so the lambdas given to it cannot
// capture. The binding is shared by the whole process, so the tests that reset it do so in a child
// process and report through its exit code.
bool RaisesUnbound(void (*call)()) {
  try {
    call();
  } catch (const FatalError& e) {
    return std::string(e.what()) == "Attempt to call uninitialized function pointer";
  }
  return false;
}

}  // namespace

TEST(NewtonBinding, LoadsOnceAndKeepsTheHandle) {
  intptr_t first = InitNewton();
  ASSERT_NE(first, 0);
  EXPECT_EQ(InitNewton(), first);
  NewtonWorld* w = NewtonCreate(nullptr, nullptr);
  EXPECT_NE(w, nullptr);
  EXPECT_EQ(NewtonGetThreadsCount(w), 1);
  NewtonDestroy(w);
}

TEST(NewtonBinding, MissingExportFailsOnlyWhenCalled) {
  // The load has to succeed first: with nothing bound, the checks below would pass without showing
  // that a single missing export leaves the rest usable.
  ASSERT_NE(InitNewton(), 0);
  // Our library does not export the entry points the engine never calls.
  EXPECT_TRUE(RaisesUnbound([] { NewtonDestroyAllBodies(); }));
  EXPECT_TRUE(RaisesUnbound([] { NewtonMeshCreate(); }));
  // The joint library has a load of its own, so it is bound separately before its stub is tried.
  ASSERT_NE(InitJointLibrary(), 0);
  EXPECT_TRUE(RaisesUnbound([] { CustomMultiBodyVehicleApplyBrake(); }));
}

TEST(NewtonBindingDeathTest, FailedLoadIsRememberedAndEntryPointsStayStubs) {
  // The statement runs in a child process, so the reset and the failed load cannot spoil the
  // binding for later tests. A failed EXPECT in the child would not reach the parent, hence the
  // bools folded into the exit code.
  EXPECT_EXIT(
      {
        physics_detail::ResetNewtonBinding();
        // The user data's reading as an address goes through the unbound slot too.
        bool stubBefore = RaisesUnbound([] { NewtonCreate(nullptr, nullptr); }) &&
                          RaisesUnbound([] { NewtonBodyGetUserDataAsBytePtr(nullptr); });
        physics_detail::SetNewtonLibraryPath("/nonexistent/libnewton.so");
        bool failed = InitNewton() == 0;
        physics_detail::SetNewtonLibraryPath("");  // the real one would load now
        bool remembered = InitNewton() == 0;
        bool stubAfter = RaisesUnbound([] { NewtonCreate(nullptr, nullptr); }) &&
                         RaisesUnbound([] { NewtonBodyGetUserDataAsBytePtr(nullptr); });
        std::exit(stubBefore && failed && remembered && stubAfter ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NewtonBindingDeathTest, JointLibraryLoadIsRetriedUntilItWorks) {
  // Here a failure must not be remembered, unlike in InitNewton. The stub is tried between the two
  // loads because only there does it show the state a failed load leaves behind.
  EXPECT_EXIT(
      {
        physics_detail::ResetJointLibraryBinding();
        physics_detail::SetJointLibraryPath("/nonexistent/libJointLibrary.so");
        bool failed = InitJointLibrary() == 0;
        bool stub = RaisesUnbound([] { CreateCustomMultiBodyVehicle(nullptr, nullptr, nullptr); });
        physics_detail::SetJointLibraryPath("");
        bool retried = InitJointLibrary() != 0;
        std::exit(failed && stub && retried ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NewtonBinding, UserDataReadsBackAsTheEngineObject) {
  ASSERT_NE(InitNewton(), 0);
  NewtonWorld* w = NewtonCreate(nullptr, nullptr);
  NewtonCollision* box = NewtonCreateBox(w, 1, 1, 1, nullptr);
  NewtonBody* body = NewtonCreateBody(w, box);
  Object thing;
  EXPECT_EQ(NewtonBodyGetUserData(body), nullptr);
  NewtonBodySetUserData(body, &thing);
  EXPECT_EQ(NewtonBodyGetUserData(body), &thing);
  // The byte pointer must be the object's own address, with no offset added.
  EXPECT_EQ(NewtonBodyGetUserDataAsBytePtr(body), reinterpret_cast<uint8_t*>(&thing));
  NewtonBodySetUserData(body, nullptr);
  EXPECT_EQ(NewtonBodyGetUserData(body), nullptr);
  EXPECT_EQ(ObjectPointer(nullptr), 0u);
  EXPECT_EQ(ObjectPointer(&thing), reinterpret_cast<uintptr_t>(&thing));
  // This gives up the creator's reference to the shape; the body goes with the world below.
  NewtonReleaseCollision(w, box);
  NewtonDestroy(w);
}

namespace {
// The library's callback receives only the body, so the visitor has to collect into a global.
std::vector<const NewtonBody*> visited;
void Visit(const NewtonBody* b) { visited.push_back(b); }
}  // namespace

TEST(NewtonBinding, ForEachBodyVisitsEveryBodyOnce) {
  ASSERT_NE(InitNewton(), 0);
  NewtonWorld* w = NewtonCreate(nullptr, nullptr);
  // The global outlives a test, so a repeated run in one process would start with old bodies.
  visited.clear();
  NewtonWorldForEachBodyDo(w, Visit);
  EXPECT_TRUE(visited.empty());
  NewtonCollision* box = NewtonCreateBox(w, 1, 1, 1, nullptr);
  std::vector<const NewtonBody*> bodies;
  for (int i = 0; i < 3; ++i) bodies.push_back(NewtonCreateBody(w, box));
  NewtonWorldForEachBodyDo(w, Visit);
  // Comparing whole vectors also fixes the order: the bodies must come in the order they were
  // created.
  EXPECT_EQ(visited, bodies);
  NewtonReleaseCollision(w, box);
  NewtonDestroy(w);
}

TEST(NewtonBinding, RecordMirrorsShareTheLibraryLayout) {
  // The layout comes from one header on both sides; pointers sit where the
  // platform puts them (not at the 32-bit offsets).
  EXPECT_EQ(offsetof(NewtonCollisionInfoRecord, m_collisionType), 64u);
  EXPECT_EQ(offsetof(NewtonCollisionInfoRecord, m_referenceCount), 68u);
  EXPECT_EQ(offsetof(NewtonCollisionInfoRecord, m_width), 72u);
  EXPECT_EQ(offsetof(NewtonCollisionInfoRecord, m_verticalScale), 88u);
  // Only alignment is checked for pointers, since their exact offset depends on the platform's
  // pointer size.
  EXPECT_EQ(offsetof(NewtonCollisionInfoRecord, m_elevation) % alignof(void*), 0u);
  EXPECT_EQ(offsetof(NewtonWorldConvexCastReturnInfo, m_intersectionParam), 36u);
  EXPECT_EQ(offsetof(NewtonWorldConvexCastReturnInfo, m_hitBody) % alignof(void*), 0u);
  EXPECT_EQ(sizeof(NewtonHingeSliderUpdateDesc), 16u);
  // Declared without an initializer on purpose: the nulls and zeros must come from the type
  // itself.
  TNewtonHeightFieldCollisionTag fresh;
  EXPECT_EQ(fresh.m_elevation, nullptr);
  EXPECT_EQ(fresh.m_collisionType, 0);
  EXPECT_EQ(fresh.ix, 0.0f);
  TNewtonWorldConvexCastReturnInfoTag cast;
  EXPECT_EQ(cast.m_hitBody, nullptr);

  ASSERT_NE(InitNewton(), 0);
  NewtonWorld* w = NewtonCreate(nullptr, nullptr);
  // 3 x 3 samples make 9 values. Index 4 is row 1, column 1, the middle sample, which lies at x =
  // 1, z = 1 with cells of size 1.
  std::vector<unsigned short> heights(9, 0);
  std::vector<char> attrs(9, 0);
  NewtonCollision* field = NewtonCreateHeightFieldCollision(w, 3, 3, 0, heights.data(), attrs.data(), 1, 0.5f);
  TNewtonHeightFieldCollisionTag info;
  NewtonCollisionGetInfo(field, info.Record());
  EXPECT_EQ(info.m_collisionType, SERIALIZE_ID_HEIGHTFIELD);
  EXPECT_EQ(info.m_width, 3);
  EXPECT_FLOAT_EQ(info.m_verticalScale, 0.5f);
  EXPECT_FLOAT_EQ(info.tw, 1.0f);
  ASSERT_NE(info.m_elevation, nullptr);
  info.m_elevation[4] = 100;  // the library's own array: visible to its ray test
  float p0[3] = {1, 100, 1}, p1[3] = {1, -1, 1}, n[3];
  int attr = 0;
  float t = NewtonCollisionRayCast(field, p0, p1, n, &attr);
  // The ray falls from y = 100 to y = -1, so it is at 100 - 101 * t. A sample of 100 at scale 0.5
  // stands 50 high, which gives t of about 0.495.
  EXPECT_NEAR(100 - 101 * t, 50, 1e-3f);
  NewtonReleaseCollision(w, field);
  NewtonDestroy(w);
}
