// Brings the FM drivers' live expression into a program (fm/fm_expression.h).
#include "driver_set/live_expression.h"

#include "fm/fm_expression.h"

void use_live_expression() {
  opl2_live_expression();
  opl3_live_expression();
}
