// The debris: up to 96 pieces that break off the moving body, simulated on the
// GPU (one texel per piece in four state stages), drawn with a snapshot of the
// spot each broke from, and composited with the effect's output.
#pragma once

#include <string>

#include "debris/DebrisMaterials.h"
#include "debris/DebrisTexts.h"
#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/Targets.h"

namespace qorfx {

class Debris {
public:
    static constexpr int kSlots = 96;
    static constexpr int kAtlasWidth = 384, kAtlasHeight = 256;

    // The passes draw the screen quad through the vertex stage the framework
    // hands in (uv 0..1 over the target); the text outlives the debris.
    explicit Debris(const std::string& passVertex) : passVertex(passVertex) {}

    // Programs built and the state and atlas targets made (cleared) on first
    // need. False: no debris this frame. A program that fails is not tried
    // again until ReleaseGL. `shape` is the material's outline, whose
    // composite is built on first use.
    bool EnsureTargets(int shape);

    // What the frame hands to the passes.
    struct Frame {
        // The effect's output at the render size, which the pieces break off
        // and the composite draws under them.
        const ffglex::Target* scene = nullptr;
        float dt = 1.0f / 60.0f;
        float amount = 0.35f, collide = 1.0f, ground = 1.0f, inertia = 1.0f;
        int materialRow = 0;
        GLuint physField = 0, maskField = 0, motionField = 0;  // the mask field again without a motion field
        bool useMotion = false;
        GLint hostViewport[4] = {0, 0, 0, 0};
    };
    // One step of every piece, the atlas, and the composite into the framebuffer bound now.
    void Render(const Frame& f, const ffglex::FFGLScreenQuad& quad);
    void ReleaseGL();

    // For tests and diagnostics.
    bool Failed() const { return failed; }
    int Index() const { return index; }
    int FrameCount() const { return frameCount; }
    float Clock() const { return ptime; }
    const ffglex::Target& State(int stage) const { return state[index][stage]; }
    const ffglex::Target& Atlas() const { return atlas[index]; }
    bool UsedTiles() const { return usedTiles; }
    bool CopiedScene() const { return copiedScene; }  // by a blit, not the plain pass
    // Off: the composite visits every slot for every pixel (the same picture, for comparison).
    bool cullTiles = true;
    // Fragment text of the composite; a test can replace it to make the build fail.
    const std::string* compositeFragmentOverride = nullptr;

private:
    bool BuildPrograms(int shape);
    void ReleasePrograms();
    bool EnsureTiles(int width, int height);
    void Composite(const Frame& f, const DebrisMaterial& m, float aspect, const ffglex::FFGLScreenQuad& quad);
    void SetMaterial(ffglex::FFGLShader& p, const DebrisMaterial& m, bool simulation);

    const std::string& passVertex;
    ffglex::FFGLShader simProgram, atlasProgram, tilesProgram;
    ffglex::FFGLShader compositePrograms[debris::kDebrisShapes];
    ffglex::FFGLShader plainProgram;
    bool failed = false;

    // [buffer][stage]; buffer `index` holds the current state.
    ffglex::Target state[2][4];
    ffglex::Target atlas[2];
    ffglex::Target tiles, coarseTiles;  // which pieces touch each 8 x 8 (64 x 64) tile of the output

    int index = 0;
    int frameCount = 0;
    float ptime = 0.0f;
    bool usedTiles = false, copiedScene = false;
};

}  // namespace qorfx
