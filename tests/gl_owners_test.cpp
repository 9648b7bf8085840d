// The owners of GL names on a real context: one owner per name, the moved-from
// one empty, Reset deleting, and a name that the driver hands out again under
// a deleted one's number never deleted through an owner that let go of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "framework/ShaderTexts.h"
#include "framework/shared/TargetPool.h"
#include "kit/ffglex/FFGLFBO.h"
#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/Objects.h"
#include "kit/ffglex/Targets.h"
#include "tests/GlState.h"
#include "tests/Support.h"

using namespace qorfx;
using namespace qorfx::test;

namespace {

// A name is an object to glIs* only once it has been bound (or begun) once.
struct TextureKind {
    static ffglex::Texture Make() { return ffglex::MakeTexture(); }
    static void Use(GLuint n) {
        glBindTexture(GL_TEXTURE_2D, n);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    static bool Is(GLuint n) { return glIsTexture(n) == GL_TRUE; }
};
struct FramebufferKind {
    static ffglex::Framebuffer Make() { return ffglex::MakeFramebuffer(); }
    static void Use(GLuint n) {
        glBindFramebuffer(GL_FRAMEBUFFER, n);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    static bool Is(GLuint n) { return glIsFramebuffer(n) == GL_TRUE; }
};
struct BufferKind {
    static ffglex::Buffer Make() { return ffglex::MakeBuffer(); }
    static void Use(GLuint n) {
        glBindBuffer(GL_ARRAY_BUFFER, n);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    static bool Is(GLuint n) { return glIsBuffer(n) == GL_TRUE; }
};
struct VertexArrayKind {
    static ffglex::VertexArray Make() { return ffglex::MakeVertexArray(); }
    static void Use(GLuint n) {
        glBindVertexArray(n);
        glBindVertexArray(0);
    }
    static bool Is(GLuint n) { return glIsVertexArray(n) == GL_TRUE; }
};
struct QueryKind {
    static ffglex::Query Make() { return ffglex::MakeQuery(); }
    static void Use(GLuint n) { glQueryCounter(n, GL_TIMESTAMP); }
    static bool Is(GLuint n) { return glIsQuery(n) == GL_TRUE; }
};

// Mesa hands out a deleted number again when asked to (its name-reuse
// option), as drivers do on their own; read when the process's first context
// is made, so it holds in a test run alone.
void SetNameReuse(bool on) {
#ifdef _WIN32
    _putenv_s("force_gl_names_reuse", on ? "true" : "");
#else
    if (on)
        setenv("force_gl_names_reuse", "true", 1);
    else
        unsetenv("force_gl_names_reuse");
#endif
}

template <class Kind>
class GlOwner : public ::testing::Test {
protected:
    void SetUp() override {
        SetNameReuse(true);
        gl = MakeContext();
        SetNameReuse(false);
    }
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }
    // A made name, in use.
    auto Made() {
        auto owner = Kind::Make();
        EXPECT_TRUE(owner);
        Kind::Use(owner.Get());
        return owner;
    }
    std::unique_ptr<host::GlContext> gl;
};
using Kinds = ::testing::Types<TextureKind, FramebufferKind, BufferKind, VertexArrayKind, QueryKind>;
TYPED_TEST_SUITE(GlOwner, Kinds);

TYPED_TEST(GlOwner, IsEmptyUntilMadeAndAMoveHandsTheNameOver) {
    decltype(TypeParam::Make()) empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.Get(), 0u);

    auto first = this->Made();
    const GLuint name = first.Get();
    auto second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.Get(), 0u);
    EXPECT_EQ(second.Get(), name);
    EXPECT_TRUE(TypeParam::Is(name));

    // Assigning over an owner deletes what it held.
    auto third = this->Made();
    const GLuint overwritten = third.Get();
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.Get(), name);
    EXPECT_FALSE(TypeParam::Is(overwritten));
    EXPECT_TRUE(TypeParam::Is(name));
}

TYPED_TEST(GlOwner, ResetDeletesAndReleaseHandsTheNameToTheCaller) {
    auto owner = this->Made();
    const GLuint name = owner.Get();
    owner.Reset();
    EXPECT_FALSE(owner);
    EXPECT_FALSE(TypeParam::Is(name));

    auto kept = this->Made();
    const GLuint released = kept.Release();
    EXPECT_FALSE(kept);
    kept.Reset();
    EXPECT_TRUE(TypeParam::Is(released)) << "released: no longer the owner's to delete";
    decltype(TypeParam::Make()) adopted(released);  // deleted with its new owner
}

TYPED_TEST(GlOwner, ANumberMadeAgainIsNotDeletedByTheOwnersThatLetGoOfIt) {
    auto owner = this->Made();
    const GLuint number = owner.Get();
    auto movedTo(std::move(owner));
    movedTo.Reset();
    ASSERT_FALSE(TypeParam::Is(number));
    auto again = this->Made();
    if (again.Get() != number) GTEST_SKIP() << "the driver made a new number, not " << number << " again";
    // The owners that let go of the number must leave its new owner's alone.
    owner.Reset();
    movedTo.Reset();
    { auto gone(std::move(owner)); }
    EXPECT_TRUE(TypeParam::Is(again.Get()));
}

class GlOwners : public ::testing::Test {
protected:
    void SetUp() override {
        SetNameReuse(true);
        gl = MakeContext();
        SetNameReuse(false);
    }
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }
    std::unique_ptr<host::GlContext> gl;
};

TEST_F(GlOwners, ATargetMovesWithItsNamesAndSizeAndARemadeOneOutlivesTheOld) {
    ffglex::FFGLFBO target;
    ASSERT_TRUE(target.Create(8, 4, GL_RGBA8));
    const GLuint fbo = target.GetGLID(), texture = target.GetTextureID();
    ffglex::FFGLFBO moved(std::move(target));
    EXPECT_FALSE(target.Exists());
    EXPECT_EQ(target.GetWidth(), 0);
    EXPECT_EQ(moved.GetGLID(), fbo);
    EXPECT_EQ(moved.GetTextureID(), texture);
    EXPECT_EQ(moved.GetWidth(), 8);
    EXPECT_EQ(moved.GetHeight(), 4);
    EXPECT_TRUE(target.Create(2, 2, GL_RGBA8)) << "a moved-from target is empty, so it can be made again";

    moved.Release();
    EXPECT_FALSE(glIsFramebuffer(fbo));
    EXPECT_FALSE(glIsTexture(texture));
    ffglex::FFGLFBO again;
    ASSERT_TRUE(again.Create(8, 4, GL_RGBA16F));
    moved.Release();
    { ffglex::FFGLFBO gone(std::move(moved)); }
    EXPECT_TRUE(glIsFramebuffer(again.GetGLID()));
    EXPECT_TRUE(glIsTexture(again.GetTextureID()));
}

TEST_F(GlOwners, ADualTargetOwnsOnlyItsFramebuffer) {
    ffglex::FFGLFBO a, b;
    ASSERT_TRUE(a.Create(4, 4, GL_RGBA16F));
    ASSERT_TRUE(b.Create(4, 4, GL_RGBA16F));
    ffglex::DualTarget dual;
    ASSERT_TRUE(dual.Create(a, b));
    const GLuint fbo = dual.GetGLID();
    ffglex::DualTarget moved(std::move(dual));
    EXPECT_FALSE(dual.Exists());
    EXPECT_EQ(dual.GetWidth(), 0);
    EXPECT_EQ(moved.GetGLID(), fbo);
    EXPECT_EQ(moved.GetWidth(), 4);
    moved.Release();
    EXPECT_FALSE(glIsFramebuffer(fbo));
    EXPECT_TRUE(glIsTexture(a.GetTextureID()));
    EXPECT_TRUE(glIsTexture(b.GetTextureID()));

    ffglex::FFGLFBO other;
    ASSERT_TRUE(other.Create(8, 4, GL_RGBA16F));
    EXPECT_FALSE(dual.Create(a, other)) << "sizes differ";
    EXPECT_FALSE(dual.Exists());
}

TEST_F(GlOwners, AShaderAndAQuadMoveWithTheirObjects) {
    // No program source installed: each shader links its own program.
    ffglex::FFGLShader shader;
    ASSERT_TRUE(shader.Compile(glsl::InternalVertex(), glsl::BlitFragment()));
    const GLuint program = shader.GetGLID();
    ffglex::FFGLShader moved(std::move(shader));
    EXPECT_FALSE(shader.IsReady());
    EXPECT_EQ(moved.GetGLID(), program);
    EXPECT_GE(moved.FindUniform("src"), 0);
    shader.FreeGLResources();
    EXPECT_TRUE(glIsProgram(program)) << "the moved-from shader holds nothing to free";
    ffglex::FFGLShader assigned;
    ASSERT_TRUE(assigned.Compile(glsl::InternalVertex(), glsl::EchoCopyFragment()));
    const GLuint overwritten = assigned.GetGLID();
    assigned = std::move(moved);
    EXPECT_FALSE(glIsProgram(overwritten));
    EXPECT_EQ(assigned.GetGLID(), program);
    assigned.FreeGLResources();
    EXPECT_FALSE(glIsProgram(program));

    ffglex::FFGLScreenQuad quad;
    ASSERT_TRUE(quad.Initialise());
    ffglex::FFGLScreenQuad movedQuad(std::move(quad));
    EXPECT_FALSE(quad.IsReady());
    EXPECT_TRUE(movedQuad.IsReady());
    quad.Release();
    ffglex::FFGLFBO target;
    ASSERT_TRUE(target.Create(2, 2, GL_RGBA8));
    ffglex::FFGLShader blit;
    ASSERT_TRUE(blit.Compile(glsl::InternalVertex(), glsl::BlitFragment()));
    {
        ffglex::ScopedFBOBinding bind(target.GetGLID());
        glViewport(0, 0, 2, 2);
        ffglex::ScopedShaderBinding use(blit.GetGLID());
        movedQuad.Draw();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the moved quad still draws";
}

TEST_F(GlOwners, ASharedTargetHolderLetsGoWhenItGoesAndMovesItsReference) {
    const size_t before = SharedTargetPoolSize();
    GLuint fbo = 0;
    {
        SharedTargetHolder holder;
        ASSERT_TRUE(AcquireSharedTarget(holder, 24, 12));
        fbo = holder.Target()->GetGLID();
        SharedTargetHolder moved(std::move(holder));
        EXPECT_FALSE(holder.Holds());
        EXPECT_EQ(SharedTargetUseCount(moved), 1) << "a move is no second user";
        EXPECT_EQ(SharedTargetPoolSize(), before + 1);

        SharedTargetHolder other;
        ASSERT_TRUE(AcquireSharedTarget(other, 24, 12));
        EXPECT_EQ(SharedTargetUseCount(moved), 2);
        other = std::move(moved);
        EXPECT_EQ(SharedTargetUseCount(other), 1) << "the reference assigned over was let go";
    }
    EXPECT_EQ(SharedTargetPoolSize(), before);
    EXPECT_FALSE(glIsFramebuffer(fbo));
}

}  // namespace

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
