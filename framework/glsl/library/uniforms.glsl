// ---------------------------------------------------------------- QorFX common
// Names every effect can use: the analysis fields, the optional memories and
// the picture. Needs inputTexture, resolution, time and the "Scope",
// "Mask_Source", "Luma_Key" and "Inertia" uniforms declared before it.
uniform vec2 maxUV;            // used part of the input texture
uniform sampler2D hostInput;   // the host's input as handed over (inputTexture may be stabilised)
uniform sampler2D maskField;   // r mask, g small blur, b large blur, a luma
uniform vec2 fieldTexel;       // 1 / analysis field size
uniform float beatClock;       // bars on the host's clock, fractional
uniform sampler2D motionField; // r motion history, g raw motion, b luma
uniform sampler2D physField;   // rg body velocity (uv/s), ba spring displacement (uv)
uniform sampler2D stateTex;
uniform vec2 stateTexel;
uniform float stateDt;
uniform int stateIter;
uniform sampler2D echoTex0;
uniform sampler2D echoTex1;
uniform sampler2D echoTex2;
uniform sampler2D echoTex3;
uniform vec4 echoAge;
uniform int echoCount;
uniform sampler2D preTex;
uniform vec2 preTexel;

#define PI  3.14159265359
#define TAU 6.28318530718
