// The body matte: people seen whole, at a distance, as on a stage. A person
// detector finds each body on the letterboxed frame; a landmark model looks
// at a square region turned to the body and gives, besides the landmarks, the
// person's mask in that region. The masks go back onto the frame, united, and
// are smoothed in time. From the second frame on a person's region comes from
// the landmarks of the frame before, so the detector runs only when nobody is
// followed, and every so often while fewer than the most people are, to find
// someone walking in. The output is keyed like the person matte's: the frame
// premultiplied by the matte. One record in, every GL object owned inside;
// run it with the GL context current.
#pragma once

#include <array>
#include <string>

#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/Objects.h"
#include "kit/ffglex/Targets.h"
#include "nn/Matte.h"
#include "nn/Network.h"
#include "nn/PoseRegions.h"

namespace qorfx::nn {

// The landmark model's size: lite, full or heavy.
enum class PoseModel { Lite, Full, Heavy };
const char* PoseModelName(PoseModel m);
bool ParsePoseModel(const std::string& name, PoseModel* m);
// The landmark model's file in the pose package's folder, and the detector's
// (the package ships it as its packed assets; an installed copy has its own name).
std::string PoseLandmarkFile(const std::string& folder, PoseModel m);
std::string PoseDetectorFile(const std::string& folder);

// The passes of the body matte that are not a network, apart so they can be
// tried on their own: a square of the frame into a model's input, and the
// people's masks back onto the frame, united and smoothed.
class BodyMattePasses {
public:
    static constexpr int kMaxPeople = 4;
    BodyMattePasses() = default;
    ~BodyMattePasses() { ReleaseGL(); }
    BodyMattePasses(const BodyMattePasses&) = delete;
    BodyMattePasses& operator=(const BodyMattePasses&) = delete;

    bool Init(std::string* error);
    void ReleaseGL();

    // Fills `input` (an RGBA32F tensor texture, RGB in .rgb, row 0 = the
    // square's top) from `frame` (RGBA, premultiplied, rows bottom-up):
    // `toPicture` maps the square's (u, v) to the picture; outside the picture
    // reads black when `zeroOutside`, else the nearest edge. Values are
    // scale * colour + offset.
    void Warp(GLuint frame, const pose::Affine& toPicture, bool zeroOutside, float scale, float offset,
              const ffglex::Target& input);

    // What tracking needs of person `row`'s landmark run, into row `row` of
    // `gathered` (an RGBA32F target 2 x kMaxPeople wide and high): texel 0
    // the two region landmarks refined by their heat maps, in the region's
    // square (centre x, y, size point x, y); texel 1 .r the presence. The
    // textures are the landmark model's outputs (landmarks, heat maps, presence).
    void Gather(int row, GLuint landmarks, GLuint heat, GLuint presence, const ffglex::Target& gathered);

    struct PersonMask {
        GLuint logits = 0;      // the landmark model's mask, row 0 = the region's top
        pose::Affine toRegion;  // the picture to the region's square
    };
    // Of the previous matte, what an unsure value (0.5) keeps, at the tools' settle.
    static constexpr float kKeep = 0.7f;
    // The united masks into `out` (row 0 = the picture's top), person i's only
    // where row i of `gathered` says someone is there, each value leaning on
    // `previous` where unsure by `keep`; `fresh` takes them as they come.
    void Masks(const std::vector<PersonMask>& people, const ffglex::Target& gathered, const ffglex::Target& previous,
               bool fresh, const ffglex::Target& out, float keep = kKeep);
    // The frame keyed by the matte (or the matte itself, opaque grey) into a
    // framebuffer of width x height.
    void Apply(GLuint frame, GLuint matte, bool showMatte, GLuint framebuffer, int width, int height);

private:
    ffglex::FFGLShader warpProgram, gatherProgram, masksProgram, applyProgram;
    ffglex::FFGLScreenQuad quad;
};

class BodyMatte : public Matte {
public:
    struct Settings {
        // A duo and a small group fit; each person costs a landmark run.
        int maxPeople = 2;
        PoseModel model = PoseModel::Full;
    };
    BodyMatte() = default;
    ~BodyMatte() override { ReleaseGL(); }
    BodyMatte(const BodyMatte&) = delete;
    BodyMatte& operator=(const BodyMatte&) = delete;

    // Reads the detector and the chosen landmark model from the pose package's
    // folder; false, with `error` saying why, when a file cannot be read or run.
    bool Init(const std::string& folder, const Settings& settings, std::string* error);
    bool Init(const Model& detector, const Model& landmarks, const Settings& settings, std::string* error);
    void ReleaseGL();
    // A cut (a new input, a seek): nobody is followed and the matte starts anew.
    void Reset() override;

    using Frame = MatteFrame;  // `seconds` steadies the regions
    bool Apply(const Frame& frame) override;

    // What the last frame did, for the benchmark and the tests.
    struct Stats {
        bool detectorRan = false;
        int people = 0;
    };
    const Stats& LastFrame() const { return stats; }
    const pose::Tracker& Tracking() const { return tracker; }
    Network& Detector() { return detector; }
    Network& Landmarks() { return landmarks; }
    BodyMattePasses& Passes() { return passes; }
    // The united, smoothed matte of the last frame (R, row 0 = the picture's top).
    GLuint MatteTexture() { return smoothed.Current().GetTextureID(); }

private:
    bool Detect(const Frame& frame);
    bool Follow(const Frame& frame, std::vector<BodyMattePasses::PersonMask>* masks);
    void Track(const Frame& frame, int people);
    bool SizeMatte(int width, int height);

    Settings settings;
    Network detector, landmarks;
    BodyMattePasses passes;
    ffglex::Target detectorInput, landmarkInput;
    std::array<ffglex::Target, BodyMattePasses::kMaxPeople - 1> keptMasks;  // all but the last person's
    ffglex::Target gathered;                                                // what tracking reads back, once a frame
    ffglex::PingPongPair smoothed;
    ffglex::Framebuffer destinationFbo, readFbo;
    std::vector<pose::Point> anchors;
    pose::Tracker tracker;
    Stats stats;
    bool fresh = true;
    int matteW = 0, matteH = 0;
};

}  // namespace qorfx::nn
