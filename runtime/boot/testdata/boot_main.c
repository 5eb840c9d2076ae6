/* Body of the boot fixtures: initialised data, a zero-filled table and a
   word holding _gp, so a loader test can check every kind of placement. */
extern char _gp[];

unsigned int fixture_counter = 0x1234;
unsigned int fixture_gp_word = (unsigned int)_gp;
unsigned int fixture_table[64];
__attribute__((section(".spr"))) unsigned int fixture_spr_words[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

unsigned int boot_main(void) {
  for (int i = 0; i < 64; ++i) fixture_table[i] = i * fixture_counter + fixture_spr_words[i & 3];
  return fixture_table[3];
}
