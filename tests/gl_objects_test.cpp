// The GL helpers' owners of single names, on a real context.
#include <gtest/gtest.h>

#include "kit/ffglex/Objects.h"
#include "tests/GlState.h"
#include "tests/Support.h"

using namespace qorfx::test;

// A framebuffer is an object as soon as it is made, so a host that counts its
// objects sees none appear later, when a rare path first binds it; making
// it leaves the host's bindings as they were; the owner deletes it.
TEST(GlFramebufferOwner, IsOneFromTheStartAndLeavesTheBindings) {
    auto gl = MakeContext();
    ASSERT_TRUE(gl);
    ffglex::Framebuffer host = ffglex::MakeFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, host.Get());
    const GlState before = CaptureGlState();
    const GlObjectCount objects = CountGlObjects();
    GLuint name = 0;
    {
        ffglex::Framebuffer made = ffglex::MakeFramebuffer();
        name = made.Get();
        ASSERT_NE(name, 0u);
        EXPECT_TRUE(glIsFramebuffer(name));
        EXPECT_EQ(CountGlObjects().framebuffers, objects.framebuffers + 1);
        EXPECT_EQ(before.Diff(CaptureGlState()), "");
    }
    EXPECT_FALSE(glIsFramebuffer(name));
    EXPECT_EQ(CountGlObjects(), objects);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(DrainGlErrors(), 0u);
}
