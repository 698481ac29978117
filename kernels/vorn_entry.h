#ifndef VORN_ENTRY_H
#define VORN_ENTRY_H

/* What an entry's flag byte and kind code mean, and what they are worth in relevance: one table that the
 * kernels and the engine's general path both read, so the two cannot drift apart. */

/* Flag byte. Noise, in-package and user-area are inherited from the parent folder; the other bits
 * describe the entry itself. */
#define VORN_FLAG_DIR 1u
#define VORN_FLAG_SYMLINK 2u
#define VORN_FLAG_HIDDEN 4u
#define VORN_FLAG_DELETED 8u
#define VORN_FLAG_NOISE 16u
#define VORN_FLAG_IN_PACKAGE 32u
#define VORN_FLAG_PACKAGE 64u
#define VORN_FLAG_USER_AREA 128u

/* Kind codes that validation and relevance single out; none above MAX occurs in a store. */
#define VORN_KIND_FOLDER 1u
#define VORN_KIND_APP 2u
#define VORN_KIND_MAX 8u

/* A name match is worth QUALITY_BASE + QUALITY_STEP * quality (quality 1 ... 4). */
#define VORN_RELEVANCE_QUALITY_BASE 200
#define VORN_RELEVANCE_QUALITY_STEP 200
#define VORN_RELEVANCE_PINYIN_PREFIX_BONUS 500
#define VORN_RELEVANCE_ALTERNATE_BONUS 350 /* pinyin inside a key, or a match in an alternate name */
#define VORN_RELEVANCE_NO_BONUS_BASE 400
#define VORN_RELEVANCE_EXTRA_LENGTH_PENALTY 2
#define VORN_RELEVANCE_EXTRA_LENGTH_CAP 64
#define VORN_RELEVANCE_USER_AREA_BONUS 60
#define VORN_RELEVANCE_FOLDER_BONUS 20
#define VORN_RELEVANCE_APPLICATION_BONUS 150
#define VORN_RELEVANCE_DAY_BONUS 60 /* modified within DAY_SECONDS (or in the future) */
#define VORN_RELEVANCE_WEEK_BONUS 45
#define VORN_RELEVANCE_MONTH_BONUS 30
#define VORN_RELEVANCE_YEAR_BONUS 10
#define VORN_RELEVANCE_DAY_SECONDS 86400
#define VORN_RELEVANCE_WEEK_SECONDS 604800
#define VORN_RELEVANCE_MONTH_SECONDS 2592000
#define VORN_RELEVANCE_YEAR_SECONDS 31536000
#define VORN_RELEVANCE_NOISE_PENALTY 350
#define VORN_RELEVANCE_IN_PACKAGE_PENALTY 300
#define VORN_RELEVANCE_HIDDEN_PENALTY 200
#define VORN_RELEVANCE_DEPTH_PENALTY 5
#define VORN_RELEVANCE_DEPTH_CAP 16

#endif
