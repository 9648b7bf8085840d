#include "nn/BodyMatte.h"

#include <algorithm>
#include <filesystem>

#include "kit/ffglex/Pass.h"
#include "nn/NetworkTexts.h"
#include "nn/TfliteModel.h"

namespace qorfx::nn {

namespace {

// The detector's outputs: per anchor the box and keypoints, then the score.
constexpr int kBoxes = 0, kScores = 1;
// The landmark model's: landmarks (39 x 5), presence, mask logits, heat maps.
constexpr int kLandmarkValues = 0, kPresence = 1, kMask = 2, kHeat = 3;
constexpr float kMinDetectionScore = 0.5f;
constexpr float kSuppression = 0.3f;
// The matte is kept at most this long on its long side: it is a soft mask
// read back with linear filtering, and its pass is per pixel.
constexpr int kMatteLongSide = 640;

void SetRows(ffglex::FFGLShader& p, const char* x, const char* y, const pose::Affine& m) {
    const GLint atX = p.FindUniform(x), atY = p.FindUniform(y);
    if (atX >= 0) glUniform3f(atX, m.a, m.b, m.c);
    if (atY >= 0) glUniform3f(atY, m.d, m.e, m.f);
}

}  // namespace

const char* PoseModelName(PoseModel m) {
    switch (m) {
        case PoseModel::Lite:
            return "lite";
        case PoseModel::Full:
            return "full";
        case PoseModel::Heavy:
            return "heavy";
    }
    return "full";
}

bool ParsePoseModel(const std::string& name, PoseModel* m) {
    for (PoseModel c : {PoseModel::Lite, PoseModel::Full, PoseModel::Heavy})
        if (name == PoseModelName(c)) {
            *m = c;
            return true;
        }
    return false;
}

std::string PoseLandmarkFile(const std::string& folder, PoseModel m) {
    return folder + "/pose_landmark_" + PoseModelName(m) + ".tflite";
}

std::string PoseDetectorFile(const std::string& folder) {
    const std::string installed = folder + "/pose_detection.tflite";
    std::error_code ec;
    return std::filesystem::exists(installed, ec) ? installed : folder + "/pose_solution_packed_assets.data";
}

bool BodyMattePasses::Init(std::string* error) {
    ReleaseGL();
    if (!quad.Initialise() || !warpProgram.Compile(PassVertex(), MatteFragment(MattePass::PoseWarp)) ||
        !masksProgram.Compile(PassVertex(), MatteFragment(MattePass::PoseMasks)) ||
        !gatherProgram.Compile(PassVertex(), MatteFragment(MattePass::PoseGather)) ||
        !applyProgram.Compile(PassVertex(), MatteFragment(MattePass::Apply))) {
        *error = "the body matte's passes could not be built on this GL";
        ReleaseGL();
        return false;
    }
    return true;
}

void BodyMattePasses::ReleaseGL() {
    warpProgram.FreeGLResources();
    gatherProgram.FreeGLResources();
    masksProgram.FreeGLResources();
    applyProgram.FreeGLResources();
    quad.Release();
}

void BodyMattePasses::Warp(GLuint frame, const pose::Affine& toPicture, bool zeroOutside, float scale, float offset,
                           const ffglex::Target& input) {
    ffglex::ScopedViewport keepViewport(0, 0, 1, 1);
    DrawPass(quad, warpProgram, input, {{"frame", frame}}, [&](ffglex::FFGLShader& p) {
        const GLint size = p.FindUniform("outSize");
        if (size >= 0) glUniform2i(size, input.GetWidth(), input.GetHeight());
        SetRows(p, "rowX", "rowY", toPicture);
        p.Set("zeroOutside", zeroOutside ? 1 : 0);
        p.Set("range", scale, offset);
    });
}

void BodyMattePasses::Gather(int row, GLuint landmarks, GLuint heat, GLuint presence, const ffglex::Target& gathered) {
    ffglex::ScopedViewport keepViewport(0, 0, 1, 1);
    DrawPass(quad, gatherProgram, gathered, {{"landmarks", landmarks}, {"heat", heat}, {"presence", presence}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("row", row);
                 p.Set("centre", pose::kRegionCentre);
                 p.Set("edge", pose::kRegionEdge);
                 p.Set("size", pose::kLandmarkSize);
                 p.Set("heatSize", pose::kHeatmapSize);
             });
}

void BodyMattePasses::Masks(const std::vector<PersonMask>& people, const ffglex::Target& gathered,
                            const ffglex::Target& previous, bool fresh, const ffglex::Target& out, float keep) {
    const int n = std::min<int>(static_cast<int>(people.size()), kMaxPeople);
    // Unused samplers still need a texture of their kind; the previous matte serves.
    auto logits = [&](int i) { return i < n ? people[i].logits : previous.GetTextureID(); };
    ffglex::ScopedViewport keepViewport(0, 0, 1, 1);
    DrawPass(quad, masksProgram, out,
             {{"mask0", logits(0)},
              {"mask1", logits(1)},
              {"mask2", logits(2)},
              {"mask3", logits(3)},
              {"previous", previous.GetTextureID()},
              {"gathered", gathered.GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 const GLint size = p.FindUniform("outSize");
                 if (size >= 0) glUniform2i(size, out.GetWidth(), out.GetHeight());
                 p.Set("people", n);
                 float u[kMaxPeople * 3] = {}, v[kMaxPeople * 3] = {};
                 for (int i = 0; i < n; ++i) {
                     const pose::Affine& m = people[i].toRegion;
                     const float ru[3] = {m.a, m.b, m.c}, rv[3] = {m.d, m.e, m.f};
                     std::copy(ru, ru + 3, u + i * 3);
                     std::copy(rv, rv + 3, v + i * 3);
                 }
                 const GLint atU = p.FindUniform("rowU"), atV = p.FindUniform("rowV");
                 if (atU >= 0) glUniform3fv(atU, kMaxPeople, u);
                 if (atV >= 0) glUniform3fv(atV, kMaxPeople, v);
                 p.Set("fresh", fresh ? 1.0f : 0.0f);
                 p.Set("keep", std::clamp(keep, 0.0f, 1.0f));
                 p.Set("minPresence", pose::Tracker::Settings{}.minPresence);
             });
}

void BodyMattePasses::Apply(GLuint frame, GLuint matte, bool showMatte, GLuint framebuffer, int width, int height) {
    ffglex::ScopedViewport keepViewport(0, 0, width, height);
    ffglex::ScopedFBOBinding bind(framebuffer);
    glViewport(0, 0, width, height);
    ffglex::ScopedShaderBinding bindProgram(applyProgram.GetGLID());
    ffglex::ScopedTextureUnits units;
    units.Bind(0, frame);
    units.Bind(1, matte);
    applyProgram.Set("source", 0);
    applyProgram.Set("matte", 1);
    applyProgram.Set("showMatte", showMatte ? 1 : 0);
    applyProgram.Set("size", static_cast<float>(width), static_cast<float>(height));
    quad.Draw();
}

bool BodyMatte::Init(const std::string& folder, const Settings& s, std::string* error) {
    Model d, l;
    return ReadTfliteFile(PoseDetectorFile(folder), &d, error) &&
           ReadTfliteFile(PoseLandmarkFile(folder, s.model), &l, error) && Init(d, l, s, error);
}

bool BodyMatte::Init(const Model& d, const Model& l, const Settings& s, std::string* error) {
    ReleaseGL();
    settings = s;
    settings.maxPeople = std::clamp(s.maxPeople, 1, BodyMattePasses::kMaxPeople);
    if (!detector.Init(d, error) || !landmarks.Init(l, error)) {
        ReleaseGL();
        return false;
    }
    const bool shapes = detector.InputWidth() == pose::kDetectorSize && detector.InputHeight() == pose::kDetectorSize &&
                        detector.OutputCount() >= 2 && landmarks.InputWidth() == pose::kLandmarkSize &&
                        landmarks.InputHeight() == pose::kLandmarkSize && landmarks.OutputCount() >= 4;
    if (!shapes) {
        *error = "these are not the pose detector and landmark models (their inputs or outputs differ)";
        ReleaseGL();
        return false;
    }
    if (!passes.Init(error)) {
        ReleaseGL();
        return false;
    }
    const int mw = landmarks.OutputShape(kMask).w, mh = landmarks.OutputShape(kMask).h;
    bool made = detectorInput.Create(pose::kDetectorSize, pose::kDetectorSize, GL_RGBA32F) &&
                landmarkInput.Create(pose::kLandmarkSize, pose::kLandmarkSize, GL_RGBA32F);
    for (ffglex::Target& t : keptMasks) made = made && t.Create(mw, mh, GL_RGBA32F);
    made = made && gathered.Create(2, BodyMattePasses::kMaxPeople, GL_RGBA32F);
    if (made) ClearTransparent(gathered);
    destinationFbo = ffglex::MakeFramebuffer();
    readFbo = ffglex::MakeFramebuffer();
    if (!made || !destinationFbo || !readFbo) {
        *error = "the body matte's targets could not be made on this GL";
        ReleaseGL();
        return false;
    }
    anchors = pose::DetectorAnchors();
    pose::Tracker::Settings ts;
    ts.maxPeople = settings.maxPeople;
    tracker.SetSettings(ts);
    Reset();
    return true;
}

void BodyMatte::ReleaseGL() {
    detector.ReleaseGL();
    landmarks.ReleaseGL();
    passes.ReleaseGL();
    detectorInput.Release();
    landmarkInput.Release();
    for (ffglex::Target& t : keptMasks) t.Release();
    gathered.Release();
    smoothed.Release();
    destinationFbo.Reset();
    readFbo.Reset();
    matteW = matteH = 0;
}

void BodyMatte::Reset() {
    tracker.Reset();
    fresh = true;
}

bool BodyMatte::SizeMatte(int width, int height) {
    const int longSide = std::max(width, height);
    const int w = longSide > kMatteLongSide ? std::max(1, width * kMatteLongSide / longSide) : width;
    const int h = longSide > kMatteLongSide ? std::max(1, height * kMatteLongSide / longSide) : height;
    if (w == matteW && h == matteH) return true;
    smoothed.Release();
    if (!smoothed.targets[0].Create(w, h, GL_R16F) || !smoothed.targets[1].Create(w, h, GL_R16F)) return false;
    ClearTransparent(smoothed.targets[0]);
    ClearTransparent(smoothed.targets[1]);
    matteW = w;
    matteH = h;
    fresh = true;
    return true;
}

bool BodyMatte::Detect(const Frame& frame) {
    const pose::Letterbox box = pose::SquareLetterbox(frame.width, frame.height);
    passes.Warp(frame.source, pose::LetterboxToPicture(box), true, 2.0f, -1.0f, detectorInput);
    if (!detector.RunPrepared(detectorInput.GetTextureID())) return false;
    const std::vector<float> boxes = detector.ReadOutput(kBoxes), scores = detector.ReadOutput(kScores);
    if (boxes.size() != static_cast<size_t>(pose::kAnchors) * pose::kDetectorValues ||
        scores.size() != static_cast<size_t>(pose::kAnchors))
        return false;
    std::vector<pose::Detection> found = pose::WeightedSuppression(
        pose::DecodeDetections(boxes.data(), scores.data(), anchors, kMinDetectionScore), kSuppression);
    for (pose::Detection& d : found) d = pose::RemoveLetterbox(d, box);
    tracker.Detected(found, frame.width, frame.height);
    return true;
}

bool BodyMatte::Follow(const Frame& frame, std::vector<BodyMattePasses::PersonMask>* masks) {
    const std::vector<pose::Tracker::Person>& people = tracker.People();
    masks->clear();
    for (size_t i = 0; i < people.size(); ++i) {
        const pose::Affine toPicture = pose::RegionToPicture(people[i].region, frame.width, frame.height);
        passes.Warp(frame.source, toPicture, false, 1.0f, 0.0f, landmarkInput);
        if (!landmarks.RunPrepared(landmarkInput.GetTextureID())) return false;
        passes.Gather(static_cast<int>(i), landmarks.OutputTexture(kLandmarkValues), landmarks.OutputTexture(kHeat),
                      landmarks.OutputTexture(kPresence), gathered);
        // The mask is overwritten by the next person's run: all but the last are kept.
        GLuint logits = landmarks.OutputTexture(kMask);
        if (i + 1 < people.size()) {
            const ffglex::Target& keep = keptMasks[i];
            ffglex::ScopedFBOBinding bind(readFbo.Get());
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, logits, 0);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, keep.GetGLID());
            glBlitFramebuffer(0, 0, keep.GetWidth(), keep.GetHeight(), 0, 0, keep.GetWidth(), keep.GetHeight(),
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
            logits = keep.GetTextureID();
        }
        masks->push_back({logits, pose::Inverse(toPicture)});
    }
    return true;
}

void BodyMatte::Track(const Frame& frame, int people) {
    std::vector<pose::LandmarkResult> results(people);
    if (people > 0) {
        std::vector<float> texels(static_cast<size_t>(2) * people * 4);
        {
            ffglex::ScopedFBOBinding bind(gathered.GetGLID());
            ffglex::ScopedPixelStore store;
            glReadPixels(0, 0, 2, people, GL_RGBA, GL_FLOAT, texels.data());
        }
        for (int i = 0; i < people; ++i) {
            const float* t = &texels[static_cast<size_t>(i) * 8];
            results[i].centre = {t[0], t[1]};
            results[i].edge = {t[2], t[3]};
            results[i].presence = t[4];
        }
    }
    tracker.Landmarks(results, frame.width, frame.height, frame.seconds);
    stats.people = static_cast<int>(tracker.People().size());
}

bool BodyMatte::Apply(const Frame& frame) {
    stats = {};
    if (!detector.IsReady() || frame.width <= 0 || frame.height <= 0 || !frame.source) return false;
    if (!SizeMatte(frame.width, frame.height)) return false;
    if (tracker.NeedsDetector()) {
        stats.detectorRan = true;
        if (!Detect(frame)) return false;
    }
    std::vector<BodyMattePasses::PersonMask> masks;
    if (!Follow(frame, &masks)) return false;

    // The frame's settle on the tools' scale: at theirs the matte keeps kKeep, at 1 nothing.
    const float keep = BodyMattePasses::kKeep * (1.0f - frame.settle) / (1.0f - kMatteSettle);
    passes.Masks(masks, gathered, smoothed.Current(), fresh, smoothed.Next(), keep);
    smoothed.Flip();
    fresh = false;

    {
        // Attached anew each frame: a texture deleted and made again can come
        // back under the same name, and the framebuffer would still hold the old one.
        ffglex::ScopedFBOBinding bind(destinationFbo.Get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.destination, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    }
    passes.Apply(frame.source, smoothed.Current().GetTextureID(), frame.showMatte, destinationFbo.Get(), frame.width,
                 frame.height);
    // The one read-back of the frame: who is still there, and where next.
    Track(frame, static_cast<int>(masks.size()));
    tracker.EndFrame();
    return true;
}

}  // namespace qorfx::nn
