#pragma once
// velmora-cli subcommands. Each gets the arguments after its own name and
// returns the process exit status: 0 success, 1 failure, 2 bad usage.

int cmd_bm3d(int argc, char** argv);
int cmd_denoise(int argc, char** argv);
int cmd_batch(int argc, char** argv);
int cmd_presets(int argc, char** argv);
int cmd_estimate(int argc, char** argv);
