// Whole-page operations on 1 bpp images that the clean-up of noisy pages
// runs several times per page: the 8-connected components (their boxes,
// areas, and which of them to keep), found from the runs of black pixels
// of each row, and dilation by a brick, by doubling shifts of whole rows.
// They give exactly what Leptonica's pixConnCompBB, pixSelectByArea,
// pixSeedfillBinary and pixDilateBrick give, in a fraction of the time on a
// page with many marks (a tenth of its pixels flipped and more: hundreds of
// thousands of components).
#pragma once

#include <cstdint>
#include <vector>

#include "page_image.h"

namespace qv::kernel {

struct MarkBox {
  int x = 0, y = 0, w = 0, h = 0;
};

// The 8-connected components of a 1 bpp image, in the order of their first
// pixel (top to bottom, left to right).
class Components {
 public:
  // An image of another depth, or none, has no components.
  explicit Components(Pix* binary);

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t size() const { return boxes_.size(); }
  const std::vector<MarkBox>& boxes() const { return boxes_; }
  const std::vector<int>& areas() const { return areas_; }  // black pixels

  // Which components have a black pixel where `seed` (1 bpp, the same size)
  // has one; all false for a seed of another size.
  std::vector<bool> touching(Pix* seed) const;
  // A 1 bpp image of the size of the labelled one holding the components
  // for which `keep` is true; null when it cannot be made.
  PixPtr image(const std::vector<bool>& keep) const;

 private:
  struct Run {
    int y, x0, x1;  // black pixels x0 .. x1 of row y
    std::uint32_t component;
  };
  int width_ = 0, height_ = 0;
  std::vector<Run> runs_;
  std::vector<MarkBox> boxes_;
  std::vector<int> areas_;
};

// 1 bpp dilation by a brick `width` x `height` pixels centred on each pixel,
// outside the image counting as white: pixDilateBrick's result (which it
// gives for even sizes, whose centre is not a pixel). Null for other depths.
PixPtr dilateBrick(Pix* binary, int width, int height);

}  // namespace qv::kernel
