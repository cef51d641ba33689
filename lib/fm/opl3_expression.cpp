// The OPL3 driver's live expression (fm_expression.h).
#include "fm/fm_expression.h"
#include "fm/opl3_driver.h"

void opl3_express_sounding(uint8_t ch) { express_sounding_voices(opl3_state, opl3_expression, ch, opl3_rewrite_voice); }

void opl3_live_expression() {}
