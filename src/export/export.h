// quastorn-export: the message base as JSON Lines or as an mbox of mail
// messages, with every text converted from CP932 to UTF-8.  One record is in
// memory at a time; texts and attachments pass through in fixed chunks.
#ifndef QUASTORN_EXPORT_H
#define QUASTORN_EXPORT_H

// Runs quastorn-export on its command-line words and returns the exit status.
int run_export(int argc, char **argv);

#endif
