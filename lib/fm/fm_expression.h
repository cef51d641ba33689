// The live expression of the FM drivers: a new expression (controller 11)
// heard on the melodic notes that already sound, their voices written anew
// with the levels of the new velocity from their channel's patch (the
// other bytes as they are: rewriting them changes nothing of the sounding
// note, unless the channel's program changed since its note-on, when the
// note takes the new program's sound). The engine's fades reach the FM
// chip this way.
//
// A part a program carries only when it fades (as engine/linked_on_use.h
// tells of the engine's parts): each driver's object holds a weak stand-in
// of its opl*_express_sounding that does nothing, so a program that only
// plays songs has its expression scale the notes a channel strikes, as
// channel volume does, and keeps the room of its one 64 KB segment on
// DOS. opl2_expression.cpp and opl3_expression.cpp hold the real ones;
// the driver set's use_live_expression brings both in.
#pragma once

#include <cstdint>

#include "fm/fm_tables.h"
#include "fm/fm_voice_driver.h"

// Each driver's hook (FmChipTraits::express_sounding), and what brings
// its real one into a program.
void opl2_express_sounding(uint8_t ch);
void opl3_express_sounding(uint8_t ch);
void opl2_live_expression();
void opl3_live_expression();

// Writes a driver's voice anew for velocity v, from its channel's patch
// (each driver's own, always there).
void opl2_rewrite_voice(uint8_t voice, uint8_t ch, uint8_t v);
void opl3_rewrite_voice(uint8_t voice, uint8_t ch, uint8_t v);

// The voices of channel ch that sound, each written anew at its note-on's
// velocity times the channel's expression.
template <unsigned Voices>
void express_sounding_voices(const FmDriverState<Voices>& state, const FmExpressionState<Voices>& expression,
                             uint8_t ch, void (*rewrite)(uint8_t voice, uint8_t ch, uint8_t v)) {
  const auto level = static_cast<uint8_t>(127 - expression.expression_cut[ch]);
  for (uint8_t i = 0; i < Voices; ++i) {
    // A free voice holds note 0 on channel 0 (fm_voice_driver.h): that
    // note alone is not written anew.
    if (state.voice_slots[i] == free_voice || state.voice_slots[i].channel != ch) continue;
    rewrite(i, ch, scale_by_volume(level, expression.voice_velocity[i]));
  }
}
