// The model-name catalogs, one per provider family.
//
// Each catalog is a struct of model-name constants; members of retired or
// superseded models are `Deprecated` accessors that still read as the name.
#pragma once

#include "morv_inference/model/em/cohere_em.hpp"
#include "morv_inference/model/em/google_em.hpp"
#include "morv_inference/model/em/jina_em.hpp"
#include "morv_inference/model/em/openai_em.hpp"
#include "morv_inference/model/em/twelvelabs_em.hpp"
#include "morv_inference/model/em/voyage_em.hpp"
#include "morv_inference/model/lm/anthropic_lm.hpp"
#include "morv_inference/model/lm/deepseek_lm.hpp"
#include "morv_inference/model/lm/google_lm.hpp"
#include "morv_inference/model/lm/openai_lm.hpp"
#include "morv_inference/model/lm/sea_lion_lm.hpp"
#include "morv_inference/model/lm/xai_lm.hpp"
