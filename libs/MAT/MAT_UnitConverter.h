// Distances and speeds between the base units (metres, metres per second)
// and the unit system the user chose: conversion, text for the user, and
// parsing of typed numbers.
#pragma once

#include "GLO_AutoPtr.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mat {

enum DistUnitsTypes_t : std::int32_t {
  Statute = 0,         // feet, statute miles; miles per hour
  Metric = 1,          // metres, kilometres; kilometres per hour
  NauticalFeet = 2,    // feet, nautical miles; knots
  NauticalMeters = 3,  // metres, nautical miles; knots
};

// Base units per small and per large display unit.
class ConversionFunctor_t {
 public:
  ConversionFunctor_t(double smallFactor, double largeFactor) : m_small(smallFactor), m_large(largeFactor) {}
  virtual ~ConversionFunctor_t() = default;
  virtual double LargeToBase(double value) const { return value * m_large; }
  virtual double SmallToBase(double value) const { return value * m_small; }
  virtual double BaseToLarge(double value) const { return value / m_large; }
  virtual double BaseToSmall(double value) const { return value / m_small; }
  virtual void Clone(glo::AutoPtr_t<ConversionFunctor_t>& out) const { out.Reset(new ConversionFunctor_t(*this)); }

 private:
  double m_small;
  double m_large;
};

class UnitConverterIntf_t {
 public:
  virtual ~UnitConverterIntf_t() = default;
  virtual std::wstring FormatLarge(double base, bool fixed, glo::Optional_t<int> decimals) const = 0;
  virtual std::wstring FormatSmall(double base, bool fixed, glo::Optional_t<int> decimals) const = 0;
  // The value in the unit its size calls for, a blank and the unit's name.
  virtual std::wstring Format(double base, bool fixed, glo::Optional_t<int> decimals) const = 0;
  virtual std::wstring FormatLargeValue(double value, bool fixed, glo::Optional_t<int> decimals) const = 0;
  virtual std::wstring FormatSmallValue(double value, bool fixed, glo::Optional_t<int> decimals) const = 0;
  virtual std::wstring GetLargeUnitName() const = 0;
  virtual std::wstring GetSmallUnitName() const = 0;
  // As Format, in ASCII with the unit's symbol.
  virtual std::string FormatAscii(double base, bool fixed, glo::Optional_t<int> decimals) const = 0;
  virtual std::string GetLargeUnitSymbol() const = 0;
  virtual std::string GetSmallUnitSymbol() const = 0;
  // glo::InvalidInput_t with message 8008 or 8009 when the text is not just a number.
  virtual double ParseLarge(const std::wstring& text) const = 0;
  virtual double ParseSmall(const std::wstring& text) const = 0;
  virtual double LargeToBase(double value) const = 0;
  virtual double SmallToBase(double value) const = 0;
  virtual double BaseToLarge(double value) const = 0;
  virtual double BaseToSmall(double value) const = 0;
  // Converts a whole series to one unit, chosen by its maximum; true for the large unit.
  virtual bool ConvertSeries(const std::vector<double>& in, std::vector<double>& out) const = 0;
  virtual bool UsesLargeUnit(double base) const = 0;
  virtual double GetThreshold() const = 0;
  virtual int GetAutoDecimals(double value) const = 0;
};

class UnitConverter_t : public UnitConverterIntf_t {
 public:
  UnitConverter_t(const std::wstring& smallName, const std::wstring& largeName, const std::string& smallSymbol,
                  const std::string& largeSymbol, const ConversionFunctor_t& functor, const double& threshold,
                  int decimalsLimit);

  std::wstring FormatLarge(double base, bool fixed, glo::Optional_t<int> decimals) const override;
  std::wstring FormatSmall(double base, bool fixed, glo::Optional_t<int> decimals) const override;
  std::wstring Format(double base, bool fixed, glo::Optional_t<int> decimals) const override;
  std::wstring FormatLargeValue(double value, bool fixed, glo::Optional_t<int> decimals) const override;
  std::wstring FormatSmallValue(double value, bool fixed, glo::Optional_t<int> decimals) const override;
  std::wstring GetLargeUnitName() const override { return m_largeName; }
  std::wstring GetSmallUnitName() const override { return m_smallName; }
  std::string FormatAscii(double base, bool fixed, glo::Optional_t<int> decimals) const override;
  std::string GetLargeUnitSymbol() const override { return m_largeSymbol; }
  std::string GetSmallUnitSymbol() const override { return m_smallSymbol; }
  double ParseLarge(const std::wstring& text) const override;
  double ParseSmall(const std::wstring& text) const override;
  double LargeToBase(double value) const override { return m_functor->LargeToBase(value); }
  double SmallToBase(double value) const override { return m_functor->SmallToBase(value); }
  double BaseToLarge(double value) const override { return m_functor->BaseToLarge(value); }
  double BaseToSmall(double value) const override { return m_functor->BaseToSmall(value); }
  bool ConvertSeries(const std::vector<double>& in, std::vector<double>& out) const override;
  bool UsesLargeUnit(double base) const override { return m_threshold < base; }
  double GetThreshold() const override { return m_threshold; }
  int GetAutoDecimals(double value) const override;

 private:
  bool FormatTakesLarge(double base) const;

  std::wstring m_smallName;
  std::wstring m_largeName;
  std::string m_smallSymbol;
  std::string m_largeSymbol;
  glo::AutoPtr_t<ConversionFunctor_t> m_functor;
  double m_threshold;
  int m_decimalsLimit;
};

extern const double ZeroThreshold;

class UnitConverterTableImpl_t;

// The process-wide converters, one per unit system for distances and for
// speeds. References stay valid for the program's life.
class UnitConverterTable_t {
 public:
  static UnitConverterTable_t& Instance();
  // Assert for a value outside the enumeration.
  const UnitConverterIntf_t& GetDistanceConverter(DistUnitsTypes_t units) const;
  const UnitConverterIntf_t& GetSpeedConverter(DistUnitsTypes_t units) const;

 private:
  UnitConverterTable_t();
  UnitConverterTableImpl_t* m_impl;
};

}  // namespace mat
