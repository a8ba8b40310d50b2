// The decoder once more, compiled at -O2 (see CMakeLists.txt), for the
// benchmark's second column: its speed must come from the code, not from
// the optimiser. Every name it exports gets the prefix vima_o2_, so the copy
// sits beside the -O3 decoder in one binary and both are timed in one run.
#define vima_step_table vima_o2_step_table
#define vima_code_width vima_o2_code_width
#define vima_index_adjust vima_o2_index_adjust
#define vima_product_table vima_o2_product_table
#define vima_product_table_built vima_o2_product_table_built
#define vima_channel_state vima_o2_channel_state
#define vima_reset vima_o2_reset
#define vima_decode_block vima_o2_decode_block
#define vima_decode_block_pair vima_o2_decode_block_pair
#define vima_pieces_begin vima_o2_pieces_begin
#define vima_pieces_next vima_o2_pieces_next

#include "../quarry/vima.cpp"
