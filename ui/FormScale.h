#pragma once

class QWidget;

namespace zvp {

// The fixed forms (settings, file-exists) are laid out in pixels for an 8-point dialog font of
// 13-pixel lines and 5-pixel average characters. With a larger system font their texts would be
// cut off, so such a form grows with the font, as a whole and in proportion: every child's
// position and size, and the form's own fixed size, are multiplied by the same factor. A font
// as small as the design's leaves the form as designed. Returns the factor used (>= 1).
double ScaleFormToFont(QWidget *form);

} // namespace zvp
