#pragma once
// Control numbers of the quotation window. The window, the data exchange and the
// command-line tool all address boxes by these numbers.

namespace varnock::ctl {

inline constexpr int Close = 2;
inline constexpr int NoticeList = 1000;
inline constexpr int Material = 1001;
inline constexpr int Thickness = 1002;
inline constexpr int Layers = 1003;
inline constexpr int Finish = 1004;
inline constexpr int Via = 1005;
inline constexpr int BoardLength = 1006;
inline constexpr int UnitPrice = 1007;
inline constexpr int SilkLayers = 1008;
inline constexpr int SilkInk = 1009;
inline constexpr int MaskInk = 1010;
inline constexpr int Line = 1011;
inline constexpr int Hole = 1012;
inline constexpr int Outline = 1013;
inline constexpr int OrderType = 1014;
inline constexpr int BoardWidth = 1015;
inline constexpr int CncLength = 1016;
inline constexpr int SlotLength = 1017;
inline constexpr int Quantity = 1018;
inline constexpr int FilmFee = 1019;
inline constexpr int Total = 1020;
inline constexpr int PricePerCm2 = 1021;
inline constexpr int CostPerCm2 = 1022;
inline constexpr int TotalCost = 1023;
inline constexpr int Balance = 1024;
inline constexpr int FileName = 1025;
inline constexpr int FileFormat = 1026;
inline constexpr int Help = 1027;
inline constexpr int Compute = 1028;
inline constexpr int SheetPath = 1029;
inline constexpr int CostPerPcs = 1030;
inline constexpr int RateSum = 1031;
inline constexpr int Generate = 1032;
inline constexpr int CncSlot = 1033;
inline constexpr int OrderArea = 1034;

// Lowest and highest number of a box whose text the exchange can address.
inline constexpr int First = NoticeList;
inline constexpr int Last = OrderArea;

}  // namespace varnock::ctl
