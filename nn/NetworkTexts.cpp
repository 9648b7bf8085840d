#include "nn/NetworkTexts.h"

namespace qorfx::nn {

namespace {

const std::string& Common() {
    static const std::string text =
#include "nn/glsl/common.glsl.inc"
        ;
    return text;
}

std::string WithCommon(std::string body) { return body.insert(body.find('\n') + 1, Common()); }

const char* const kNames[] = {"nn_frame_in.frag",       "nn_conv.frag",        "nn_depthwise.frag",
                              "nn_transpose_conv.frag", "nn_elementwise.frag", "nn_resize.frag",
                              "nn_mean.frag",           "nn_pool.frag",        "nn_gather.frag"};

const char* const kMatteNames[] = {"nn_matte_smooth.frag", "nn_matte_apply.frag", "nn_pose_warp.frag",
                                   "nn_pose_masks.frag", "nn_pose_gather.frag"};

}  // namespace

const std::string& MatteFragment(MattePass pass) {
    static const std::string texts[] = {
#include "nn/glsl/matte_smooth.frag.inc"
        ,
#include "nn/glsl/matte_apply.frag.inc"
        ,
#include "nn/glsl/pose_warp.frag.inc"
        ,
#include "nn/glsl/pose_masks.frag.inc"
        ,
#include "nn/glsl/pose_gather.frag.inc"
    };
    static_assert(sizeof(texts) / sizeof(texts[0]) == static_cast<size_t>(MattePass::Count));
    return texts[static_cast<int>(pass)];
}

const std::string& PassVertex() {
    static const std::string text =
#include "nn/glsl/pass.vert.inc"
        ;
    return text;
}

const std::string& PassFragment(Pass pass) {
    static const std::string texts[] = {
        WithCommon(
#include "nn/glsl/frame_in.frag.inc"
            ),
        WithCommon(
#include "nn/glsl/conv.frag.inc"
            ),
        WithCommon(
#include "nn/glsl/depthwise.frag.inc"
            ),
        WithCommon(
#include "nn/glsl/transpose_conv.frag.inc"
            ),
        WithCommon(
#include "nn/glsl/elementwise.frag.inc"
            ),
        WithCommon(
#include "nn/glsl/resize.frag.inc"
            ),
        WithCommon(
#include "nn/glsl/mean.frag.inc"
            ),
        WithCommon(
#include "nn/glsl/pool.frag.inc"
            ),
        WithCommon(
#include "nn/glsl/gather.frag.inc"
            ),
    };
    static_assert(sizeof(texts) / sizeof(texts[0]) == static_cast<size_t>(Pass::Count));
    return texts[static_cast<int>(pass)];
}

std::vector<NamedText> AllTexts() {
    std::vector<NamedText> out{{"nn_pass.vert", PassVertex()}};
    for (int p = 0; p < static_cast<int>(Pass::Count); ++p)
        out.push_back({kNames[p], PassFragment(static_cast<Pass>(p))});
    for (int p = 0; p < static_cast<int>(MattePass::Count); ++p)
        out.push_back({kMatteNames[p], MatteFragment(static_cast<MattePass>(p))});
    return out;
}

}  // namespace qorfx::nn
