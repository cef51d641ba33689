// The OPL2 driver's live expression (fm_expression.h).
#include "fm/fm_expression.h"
#include "fm/opl2_driver.h"

void opl2_express_sounding(uint8_t ch) { express_sounding_voices(opl2_state, opl2_expression, ch, opl2_rewrite_voice); }

void opl2_live_expression() {}
