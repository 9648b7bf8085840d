#include "debris/Debris.h"

#include <algorithm>
#include <cmath>

#include "debris/DebrisTexts.h"
#include "kit/ffglex/Pass.h"
#include "kit/ffglex/Scoped.h"

namespace qorfx {

namespace {

// The composite draws 16 x 16 quads; each pixel visits the list of its 8 x 8
// tile, made from the lists of 64 x 64 tiles.
constexpr int kQuadTile = 16, kListTile = 8, kCoarseTile = 64;

int TileCount(int pixels, int tile) { return (pixels + tile - 1) / tile; }

// Made and cleared, unless it exists already.
bool EnsureCleared(ffglex::Target& t, int w, int h, GLenum format) {
    if (t.Exists()) return true;
    if (!t.Create(w, h, format)) return false;
    ffglex::ClearTransparent(t);
    return true;
}

// The scene copied onto the host's framebuffer by a blit, where that gives what
// the plain pass draws: the same size, the effect's output valid premultiplied
// (the plain pass's clamp then changes nothing; an effect that writes invalid
// colour shows it here as it does without debris), and nothing of the host's
// state that a draw obeys and a blit may not (blending, logic op, write masks,
// depth and stencil tests, sRGB encoding, more than one draw buffer,
// multisampling, a window's own framebuffer).
bool CopySceneToHost(const ffglex::Target& scene, const GLint viewport[4]) {
    if (scene.GetWidth() != viewport[2] || scene.GetHeight() != viewport[3]) return false;
    for (GLenum cap :
         {GL_BLEND, GL_COLOR_LOGIC_OP, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD})
        if (glIsEnabled(cap)) return false;
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) return false;
    GLint drawBinding = 0, samples = 1, maxBuffers = 0, first = GL_NONE;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &maxBuffers);
    glGetIntegerv(GL_DRAW_BUFFER0, &first);
    if (drawBinding == 0 || samples != 0) return false;
    const GLint lastAttachment = GL_COLOR_ATTACHMENT0 + 31;
    if (first < GL_COLOR_ATTACHMENT0 || first > lastAttachment) return false;
    for (GLint k = 1; k < std::min(maxBuffers, 16); ++k) {
        GLint buffer = GL_NONE;
        glGetIntegerv(GL_DRAW_BUFFER0 + k, &buffer);
        if (buffer != GL_NONE) return false;
    }
    GLint type = GL_NONE, encoding = GL_NONE;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(first),
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type != GL_TEXTURE && type != GL_RENDERBUFFER) return false;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(first),
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    if (encoding != GL_LINEAR) return false;

    GLint readBinding = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scene.GetGLID());
    glBlitFramebuffer(0, 0, scene.GetWidth(), scene.GetHeight(), viewport[0], viewport[1], viewport[0] + viewport[2],
                      viewport[1] + viewport[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBinding));
    return true;
}

float Aspect(const ffglex::Target& scene) {
    return scene.GetHeight() < 1 ? 1.7778f
                                 : static_cast<float>(scene.GetWidth()) / static_cast<float>(scene.GetHeight());
}

}  // namespace

bool Debris::BuildPrograms(int shape) {
    const std::string& vs = passVertex;
    ffglex::FFGLShader& composite = compositePrograms[shape];
    if ((simProgram.IsReady() || simProgram.Compile(vs, debris::SimulationFragment())) &&
        (composite.IsReady() ||
         composite.Compile(debris::TileQuadsVertex(), compositeFragmentOverride ? *compositeFragmentOverride
                                                                                : debris::CompositeFragment(shape))) &&
        (plainProgram.IsReady() || plainProgram.Compile(vs, debris::PlainFragment())) &&
        (atlasProgram.IsReady() || atlasProgram.Compile(vs, debris::AtlasFragment())) &&
        (tilesProgram.IsReady() || tilesProgram.Compile(vs, debris::TilesFragment())))
        return true;
    ReleasePrograms();
    return false;
}

void Debris::ReleasePrograms() {
    for (ffglex::FFGLShader* p : {&simProgram, &atlasProgram, &tilesProgram, &plainProgram}) p->FreeGLResources();
    for (ffglex::FFGLShader& p : compositePrograms) p.FreeGLResources();
}

bool Debris::EnsureTargets(int shape) {
    shape = std::clamp(shape, 0, debris::kDebrisShapes - 1);
    // A material's outline is compiled when it is first used.
    if (!simProgram.IsReady() || !compositePrograms[shape].IsReady() || !atlasProgram.IsReady() ||
        !tilesProgram.IsReady() || !plainProgram.IsReady()) {
        if (failed) return false;
        if (!BuildPrograms(shape)) {
            failed = true;
            return false;
        }
    }
    // Positions do not depend on the resolution: a resize keeps every piece.
    // A set left partial by an earlier failure is completed here, cleared.
    for (int b = 0; b < 2; ++b) {
        for (ffglex::Target& t : state[b])
            if (!EnsureCleared(t, kSlots, 1, GL_RGBA32F)) return false;
        if (!EnsureCleared(atlas[b], kAtlasWidth, kAtlasHeight, GL_RGBA8)) return false;
    }
    return true;
}

bool Debris::EnsureTiles(int width, int height) {
    // Two rows more for the pieces that cast a contact shadow; fully rewritten every frame, so never cleared.
    const auto ensure = [](ffglex::Target& t, int w, int h) {
        if (t.Exists() && t.GetWidth() == w && t.GetHeight() == h) return true;
        t.Release();
        return t.Create(w, h, GL_RGBA32F);
    };
    return ensure(coarseTiles, TileCount(width, kCoarseTile), TileCount(height, kCoarseTile) + 2) &&
           ensure(tiles, TileCount(width, kListTile), TileCount(height, kListTile) + 2);
}

void Debris::SetMaterial(ffglex::FFGLShader& p, const DebrisMaterial& m, bool simulation) {
    p.Set("mLife", m.mLife);
    if (simulation) {
        p.Set("mG", m.mG);
        p.Set("mTau", m.mTau);
        p.Set("mInherit", m.mInherit);
        p.Set("mPop", m.mPop);
        p.Set("mSpin", m.mSpin);
        p.Set("mSizeMin", m.mSizeMin);
        p.Set("mSizeMax", m.mSizeMax);
        p.Set("mSpawn", m.mSpawn);
        p.Set("mDrip", m.mDrip);
        p.Set("mTurb", m.mTurb);
        p.Set("mSizeBy", m.mSizeBy);
        p.Set("mRest", m.mRest);
        p.Set("mFric", m.mFric);
        return;
    }
    p.Set("mStretch", m.mStretch);
    p.Set("mExpand", m.mExpand);
    p.Set("mTwinkle", m.mTwinkle);
    p.Set("mAdditive", m.mAdditive);
    p.Set("mQuant", m.mQuant);
    p.Set("mFlutA", m.mFlutA);
    p.Set("mFlutW", m.mFlutW);
}

void Debris::Render(const Frame& f, const ffglex::FFGLScreenQuad& quad) {
    if (!f.scene) return;
    const ffglex::Target& sceneTarget = *f.scene;
    const float aspect = Aspect(sceneTarget);
    ptime = std::fmod(ptime + f.dt, 4096.0f);
    ++frameCount;
    const float seed = 1.0f + 0.61803f * static_cast<float>(frameCount % 9973);
    const DebrisMaterial& m = kDebrisMaterials[std::clamp(f.materialRow, 0, kDebrisMaterialCount - 1)];
    const GLuint sceneTex = sceneTarget.GetTextureID();

    // Four passes, one per stage, all reading the current state.
    const ffglex::Target* cur = state[index];
    const ffglex::Target* next = state[1 - index];
    for (int stage = 0; stage < 4; ++stage) {
        ffglex::DrawPass(quad, simProgram, next[stage],
                         {{"fxTex", sceneTex},
                          {"s0Tex", cur[0].GetTextureID()},
                          {"s1Tex", cur[1].GetTextureID()},
                          {"s2Tex", cur[2].GetTextureID()},
                          {"physTex", f.physField},
                          {"fieldTex", f.maskField},
                          {"motionTex", f.motionField},
                          {"s3Tex", cur[3].GetTextureID()}},
                         [&](ffglex::FFGLShader& p) {
                             p.Set("useMotion", f.useMotion ? 1.0f : 0.0f);
                             p.Set("dt", f.dt);
                             p.Set("amount", f.amount);
                             p.Set("inertia", f.inertia);
                             p.Set("seed", seed);
                             p.Set("stage", static_cast<float>(stage));
                             p.Set("aspect", aspect);
                             SetMaterial(p, m, true);
                             p.Set("mCollide", f.collide * m.mCollide);
                             p.Set("mFloor", f.ground);
                         });
    }

    // Tiles of newborn pieces capture the scene; the rest carry over.
    ffglex::DrawPass(quad, atlasProgram, atlas[1 - index],
                     {{"fxTex", sceneTex},
                      {"prevAtlas", atlas[index].GetTextureID()},
                      {"s0Tex", next[0].GetTextureID()},
                      {"s2Tex", next[2].GetTextureID()}},
                     [&](ffglex::FFGLShader& p) { p.Set("aspect", aspect); });
    index = 1 - index;

    Composite(f, m, aspect, quad);
}

void Debris::Composite(const Frame& f, const DebrisMaterial& m, float aspect, const ffglex::FFGLScreenQuad& quad) {
    const int outW = f.hostViewport[2], outH = f.hostViewport[3];
    const int listRows = TileCount(outH, kListTile);
    const auto setOutput = [&](ffglex::FFGLShader& p) {
        p.Set("aspect", aspect);
        p.Set("outOrigin", static_cast<float>(f.hostViewport[0]), static_cast<float>(f.hostViewport[1]));
        p.Set("lastDt", f.dt);
        p.Set("outSize", static_cast<float>(outW), static_cast<float>(outH));
        SetMaterial(p, m, false);
    };
    const GLuint sceneTex = f.scene->GetTextureID();
    const ffglex::Target* st = state[index];
    // Without the tile masks the composite visits every slot: the same picture, slower.
    usedTiles = cullTiles && EnsureTiles(outW, outH);
    if (usedTiles) {
        const int coarseRows = TileCount(outH, kCoarseTile);
        const auto drawLists = [&](const ffglex::Target& target, int tile, int rows, const ffglex::Target* parent) {
            ffglex::DrawPass(quad, tilesProgram, target,
                             {{"s0Tex", st[0].GetTextureID()},
                              {"s1Tex", st[1].GetTextureID()},
                              {"s2Tex", st[2].GetTextureID()},
                              {"s3Tex", st[3].GetTextureID()},
                              {"parentTex", parent ? parent->GetTextureID() : 0u}},
                             [&](ffglex::FFGLShader& p) {
                                 setOutput(p);
                                 p.Set("streak", m.mShape == debris::kStreakShape && m.mQuant < 0.5f ? 1.0f : 0.0f);
                                 p.Set("tileSize", static_cast<float>(tile));
                                 p.Set("tileRows", static_cast<float>(rows));
                                 p.Set("parentScale", parent ? static_cast<float>(kCoarseTile / kListTile) : 0.0f);
                                 p.Set("parentRows", static_cast<float>(coarseRows));
                             });
        };
        drawLists(coarseTiles, kCoarseTile, coarseRows, nullptr);
        drawLists(tiles, kListTile, listRows, &coarseTiles);
    }

    glViewport(f.hostViewport[0], f.hostViewport[1], outW, outH);
    copiedScene = usedTiles && CopySceneToHost(*f.scene, f.hostViewport);
    if (usedTiles && !copiedScene) {
        // Every pixel once plainly; the composite then redraws only the tiles it can change.
        ffglex::ScopedShaderBinding bind(plainProgram.GetGLID());
        ffglex::ScopedTextureUnits units;
        units.Bind(0, sceneTex);
        plainProgram.Set("fxTex", 0);
        plainProgram.Set("outOrigin", static_cast<float>(f.hostViewport[0]), static_cast<float>(f.hostViewport[1]));
        plainProgram.Set("outSize", static_cast<float>(outW), static_cast<float>(outH));
        quad.Draw();
    }
    ffglex::FFGLShader& program = compositePrograms[std::clamp(m.mShape, 0, debris::kDebrisShapes - 1)];
    ffglex::ScopedShaderBinding bind(program.GetGLID());
    ffglex::ScopedTextureUnits units;
    const std::pair<const char*, GLuint> textures[] = {{"fxTex", sceneTex},
                                                       {"atlasTex", atlas[index].GetTextureID()},
                                                       {"s0Tex", st[0].GetTextureID()},
                                                       {"s1Tex", st[1].GetTextureID()},
                                                       {"s2Tex", st[2].GetTextureID()},
                                                       {"s3Tex", st[3].GetTextureID()},
                                                       {"tileTex", usedTiles ? tiles.GetTextureID() : 0u}};
    GLuint unit = 0;
    for (const auto& [sampler, texture] : textures) {
        units.Bind(unit, texture);
        program.Set(sampler, static_cast<int>(unit));
        ++unit;
    }
    setOutput(program);
    program.Set("listTile", static_cast<float>(kListTile));
    program.Set("tileRows", static_cast<float>(listRows));
    program.Set("useTiles", usedTiles ? 1.0f : 0.0f);
    program.Set("ptime", ptime);
    quad.DrawGenerated(6 * TileCount(outW, kQuadTile) * TileCount(outH, kQuadTile));
}

void Debris::ReleaseGL() {
    ReleasePrograms();
    for (auto& buffer : state)
        for (ffglex::Target& t : buffer) t.Release();
    atlas[0].Release();
    atlas[1].Release();
    tiles.Release();
    coarseTiles.Release();
    failed = false;
    // The next initialisation starts as a new instance does: every slot dead.
    index = 0;
    frameCount = 0;
    ptime = 0.0f;
}

}  // namespace qorfx
